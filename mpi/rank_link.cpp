// Sends, receives and polite waits over MPI_COMM_WORLD.
#include "mpi/rank_link.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "ground/config.hpp"

namespace parvex::mpi {

namespace {
constexpr std::uint64_t kPieceWords = std::uint64_t(1) << 26;  // 512 MiB: far below INT_MAX words
}  // namespace

void Nap() {
  timespec ts{0, static_cast<long>(config::RankPollMicros) * 1000};
  nanosleep(&ts, nullptr);
}

void SendWords(int dest, int tag, const std::vector<std::uint64_t>& header, const std::vector<std::uint64_t>* payload) {
  MPI_Send(header.data(), static_cast<int>(header.size()), MPI_UINT64_T, dest, tag, MPI_COMM_WORLD);
  if (payload == nullptr) return;
  for (std::uint64_t at = 0; at < payload->size(); at += kPieceWords) {
    const std::uint64_t n = std::min<std::uint64_t>(kPieceWords, payload->size() - at);
    MPI_Send(payload->data() + at, static_cast<int>(n), MPI_UINT64_T, dest, TagData, MPI_COMM_WORLD);
  }
}

void Outbox::Send(int dest, int tag, std::vector<std::uint64_t> header, const std::vector<std::uint64_t>* payload) {
  Item& item = items_.emplace_back();
  item.header = std::move(header);
  item.requests.emplace_back();
  MPI_Isend(item.header.data(), static_cast<int>(item.header.size()), MPI_UINT64_T, dest, tag, MPI_COMM_WORLD,
            &item.requests.back());
  if (payload == nullptr) return;
  for (std::uint64_t at = 0; at < payload->size(); at += kPieceWords) {
    const std::uint64_t n = std::min<std::uint64_t>(kPieceWords, payload->size() - at);
    item.requests.emplace_back();
    MPI_Isend(payload->data() + at, static_cast<int>(n), MPI_UINT64_T, dest, TagData, MPI_COMM_WORLD,
              &item.requests.back());
  }
}

void Outbox::Send(int dest, int tag, std::vector<std::uint64_t> header, std::vector<std::uint64_t>&& payload) {
  std::vector<std::uint64_t> kept = std::move(payload);
  Send(dest, tag, std::move(header), &kept);
  // The vector's buffer moves with it, so the sends still point into it.
  items_.back().payload = std::move(kept);
}

void Outbox::Progress() {
  for (auto it = items_.begin(); it != items_.end();) {
    int done = 0;
    MPI_Testall(static_cast<int>(it->requests.size()), it->requests.data(), &done, MPI_STATUSES_IGNORE);
    it = done ? items_.erase(it) : std::next(it);
  }
}

void Outbox::Drain() {
  for (Progress(); !items_.empty(); Progress()) Nap();
}

std::vector<std::uint64_t> RecvHeader(const MPI_Status& probed) {
  int count = 0;
  MPI_Get_count(&probed, MPI_UINT64_T, &count);
  std::vector<std::uint64_t> words(static_cast<std::size_t>(std::max(count, 0)));
  MPI_Recv(words.data(), count, MPI_UINT64_T, probed.MPI_SOURCE, probed.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  return words;
}

void RecvPayload(int source, std::uint64_t words, std::vector<std::uint64_t>& out) {
  out.resize(words);
  for (std::uint64_t at = 0; at < words; at += kPieceWords) {
    const std::uint64_t n = std::min<std::uint64_t>(kPieceWords, words - at);
    MPI_Status st;
    // The payload follows its header from the same rank; another rank's
    // pieces cannot get in between (the tag and the source match).
    for (;;) {
      int flag = 0;
      MPI_Iprobe(source, TagData, MPI_COMM_WORLD, &flag, &st);
      if (flag) break;
      Nap();
    }
    MPI_Recv(out.data() + at, static_cast<int>(n), MPI_UINT64_T, source, TagData, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
  }
}

std::optional<MPI_Status> PeekMessage(int source, int tag) {
  int flag = 0;
  MPI_Status st;
  MPI_Iprobe(source, tag, MPI_COMM_WORLD, &flag, &st);
  if (!flag) return std::nullopt;
  return st;
}

std::optional<MPI_Status> WaitMessage(int source, const std::atomic<int>* quit) {
  for (;;) {
    if (auto st = PeekMessage(source, MPI_ANY_TAG); st && st->MPI_TAG != TagData) return st;
    if (quit != nullptr && quit->load() != 0) return std::nullopt;
    Nap();
  }
}

std::uint64_t Micros() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

}  // namespace parvex::mpi
