// The messages between rank 0 and the other ranks of parvex-mpi, and the
// waits for them. Open MPI's blocking waits spin a core, which on a machine
// whose cores all sieve would take one from the sieve; so every wait here
// probes and sleeps RankPollMicros between probes. Payloads of any size go
// in pieces MPI's int counts can hold.
#pragma once
#include <mpi.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

namespace parvex::mpi {

// Message tags. Rank r to 0: Hello (its host name) once, Result after each
// range, Bye as its last message. Rank 0 to r: Job (the run's shape and
// bitmaps, or none), Sync (the removals of a stretch of the finished prefix,
// before a Range), Range, Stop.
enum Tag : int {
  TagHello = 1,
  TagJob = 2,
  TagRange = 3,
  TagResult = 4,
  TagStop = 5,
  TagBye = 6,
  TagData = 7,
  TagSync = 8
};

// Words of a message: a header of one Tag's message, then (for Job and
// Result) the payload of `payload` words in TagData pieces.
void SendWords(int dest, int tag, const std::vector<std::uint64_t>& header, const std::vector<std::uint64_t>* payload);
// Sends that never block. Rank 0's, since the rank it sends to may at that
// moment be sending it a large result, and two blocking sends of large
// messages wait for each other for good; a rank's, since a blocking send of
// a large result spins until rank 0 looks, while the rank could sieve its
// next range. A payload passed by pointer must stay unchanged until Drain
// has returned; one passed by value is kept until its send completes.
class Outbox {
 public:
  void Send(int dest, int tag, std::vector<std::uint64_t> header, const std::vector<std::uint64_t>* payload);
  void Send(int dest, int tag, std::vector<std::uint64_t> header, std::vector<std::uint64_t>&& payload);
  // Forgets the sends that have completed.
  void Progress();
  // Waits for every send to complete.
  void Drain();

 private:
  struct Item {
    std::vector<std::uint64_t> header, payload;
    std::vector<MPI_Request> requests;
  };
  std::list<Item> items_;
};

// Receives the header a probe found, and its payload when the header's last
// word gives a payload length.
std::vector<std::uint64_t> RecvHeader(const MPI_Status& probed);
void RecvPayload(int source, std::uint64_t words, std::vector<std::uint64_t>& out);

// Waits for a message from source (MPI_ANY_SOURCE) with any tag; none when
// quit turned true first.
std::optional<MPI_Status> WaitMessage(int source, const std::atomic<int>* quit);
// A message waiting now, without waiting.
std::optional<MPI_Status> PeekMessage(int source, int tag);

std::string HostName();

// One poll interval's sleep.
void Nap();

// Microseconds of a steady clock, for the time ranges and gathering take.
std::uint64_t Micros();

}  // namespace parvex::mpi
