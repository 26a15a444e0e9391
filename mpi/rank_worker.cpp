// A rank's loop: Hello, the Job, then Range -> Result (its removals, and its
// factor hits when the run writes a factor file) until Stop; Bye last.
#include "mpi/rank_worker.hpp"

#include <cstdio>
#include <memory>
#include <new>
#include <vector>

#include "arith/prime_generator.hpp"
#include "job/range_removals.hpp"
#include "job/range_sieve.hpp"
#include "mpi/rank_link.hpp"
#include "mpi/run_shape.hpp"
#include "platform/thread.hpp"

namespace parvex::mpi {

namespace {

// Bye is a rank's last message; rank 0 answers it with Stop unless it sent
// one already, and every message before Stop is read so none is left over:
// a Sync's payload too, which would otherwise stand before the Stop for good
// (the waits pass over payload pieces).
void Leave(Outbox& outbox, bool gotStop, std::uint64_t ranges, std::uint64_t busyMicros) {
  outbox.Send(0, TagBye, {ranges, busyMicros}, nullptr);
  std::vector<std::uint64_t> payload;
  while (!gotStop) {
    const auto st = WaitMessage(0, nullptr);
    const std::vector<std::uint64_t> h = RecvHeader(*st);
    if (st->MPI_TAG == TagSync && h.size() == 1) RecvPayload(0, h[0], payload);
    gotStop = st->MPI_TAG == TagStop;
  }
  outbox.Drain();
}

int Sieve(int rank, std::int32_t threads, const std::atomic<int>& signalled, const RunShape& shape,
          std::vector<std::uint64_t>& payload) {
  RankBitmaps bitmaps;
  if (!bitmaps.Create(shape, threads)) {
    std::fprintf(stderr, "Rank %d: no memory for the bitmaps.\n", rank);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  const BitmapRows rows = RowsOfRun(bitmaps.Run());
  for (std::size_t i = 0; i < rows.Rows.size(); ++i)
    std::copy(payload.begin() + static_cast<std::ptrdiff_t>(i * rows.Words),
              payload.begin() + static_cast<std::ptrdiff_t>((i + 1) * rows.Words), rows.Rows[i]);
  std::vector<std::uint64_t>().swap(payload);
  PrimeGenerator table;
  table.BuildPrimeTable(SmallPrimeTableBytes(shape.NMax - shape.NMin + 1));
  RangeSieve sieve(bitmaps.Run(), table, threads);
  sieve.KeepHitsFrom(shape.FactorsFrom);
  std::vector<FactorHit> hits;
  RemovalSnapshot snapshot;
  snapshot.Take(rows);
  std::vector<std::uint64_t> message;
  std::uint64_t ranges = 0, busyMicros = 0;
  // Results go out while the next range is sieved.
  Outbox outbox;
  // Between chunks: a signal, or rank 0's Stop waiting to be read.
  auto abandon = [&] {
    outbox.Progress();
    return signalled.load() != 0 || PeekMessage(0, TagStop).has_value();
  };
  for (;;) {
    const auto st = WaitMessage(0, &signalled);
    if (!st) break;
    const std::vector<std::uint64_t> h = RecvHeader(*st);
    if (st->MPI_TAG == TagStop) {
      Leave(outbox, true, ranges, busyMicros);
      return 0;
    }
    if (st->MPI_TAG == TagSync && h.size() == 1) {
      RecvPayload(0, h[0], message);
      if (!snapshot.Learn(rows, message.data(), message.size())) {
        std::fprintf(stderr, "Rank %d: a sync message does not fit the bitmaps.\n", rank);
        MPI_Abort(MPI_COMM_WORLD, 1);
      }
      continue;
    }
    if (st->MPI_TAG != TagRange || h.size() != 4) continue;
    const std::uint64_t t0 = Micros();
    const RangeOutcome out = sieve.Sieve(h[1], h[2], h[3] != 0, abandon);
    if (!out.Done) break;
    const std::uint64_t removed = snapshot.Diff(rows, message);
    const std::uint64_t words = message.size();
    // The factor hits ride behind the removals, none without a factor file.
    hits.clear();
    sieve.TakeHits(hits);
    AppendFactorHits(hits, message);
    const std::uint64_t micros = Micros() - t0;
    busyMicros += micros;
    ++ranges;
    outbox.Send(0, TagResult, {h[0], out.Last, micros, removed, words, message.size() - words}, std::move(message));
    message = {};
    outbox.Progress();
  }
  Leave(outbox, false, ranges, busyMicros);
  return 0;
}

}  // namespace

int RunRankWorker(int rank, std::int32_t threads, const std::atomic<int>& signalled) {
  const std::string host = HostName();
  MPI_Send(host.data(), static_cast<int>(host.size()), MPI_CHAR, 0, TagHello, MPI_COMM_WORLD);
  // Rank 0 always answers with a Job message (empty when it runs none), so
  // signals wait until it has.
  const auto st = WaitMessage(0, nullptr);
  const std::vector<std::uint64_t> h = RecvHeader(*st);
  if (h.empty()) return 0;
  RunShape shape;
  if (!RunShape::FromWords(h, shape)) {
    std::fprintf(stderr, "Rank %d: the job message does not hold a run.\n", rank);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  std::vector<std::uint64_t> payload;
  RecvPayload(0, shape.PayloadWords, payload);
  try {
    return Sieve(rank, threads, signalled, shape, payload);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "Rank %d: out of memory; the job ends, the last checkpoint stays.\n", rank);
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  return 1;
}

}  // namespace parvex::mpi
