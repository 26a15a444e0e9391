// What sieving deeper buys: the number of candidates expected to survive to a
// deeper depth. A prime q removes a candidate (k, n) when it divides one of
// the numbers of its form; over the odd k, x = k * 2^n runs evenly through
// the residues mod q, and q divides the number with bit d of the form at
// exactly one residue of x, so q spares a share 1 - b(q) / q of the
// candidates, b(q) being how many distinct residues the form's numbers need
// (their count c from q = 7 on). The product of these shares over the primes
// of [from, to] is taken prime by prime up to 2^20 and beyond that by
// Mertens' theorem, prod (1 - 1/q) ~ ln a / ln b, raised to c, with the
// second-order term of (1 - c/q) against (1 - 1/q)^c. Cost: a table of the
// primes up to 2^20 (330 KB) built at the first estimate, then a walk over
// the ones the range holds; taken at the start and at checkpoints only.
#pragma once
#include <cstdint>
#include <string>

namespace parvex {

struct SieveRun;

// How many distinct residues of x = k * 2^n mod the odd prime q make q divide
// one of the numbers of formMask.
int ResidueClassesHit(int formMask, std::uint64_t q);

// The share of candidates of formMask that no prime of [from, to] removes: a
// depth p is where sieving goes on, so p itself may not have been struck (a
// new sieve starts at 3). 1 when to <= from.
double SurvivalShare(int formMask, std::uint64_t from, std::uint64_t to);

// The end p of a job (UseStartStop with an EndP below the run-until-stopped
// value), or 0 when it has none.
std::uint64_t JobEndP(std::int32_t useStartStop, std::uint64_t endP);

// The log line for `left` candidates sieved to p: the survivors expected at
// the end p; without one, at ten times p (the next decade). "" when there is
// nothing to say (no candidates, the end already reached, no end p and p
// below 1000).
std::string SurvivorEstimateText(int formMask, std::int64_t left, std::uint64_t p, std::uint64_t endP);

// Posts that line for a run (its form and end p).
void PostSurvivorEstimate(const SieveRun& run, std::int64_t left, std::uint64_t p);

}  // namespace parvex
