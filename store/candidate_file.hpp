// Candidate text files: "p:L:D:2:mask" then "k n" per survivor, by n then k.
// The range scan sets the job from a file to resume (and recognises a
// Multi-Math header file), the bitmap load fills a run's bitmap(s), the
// writers save a run at checkpoints and at the end. Every output is written to
// a temporary file and renamed into place, so a failed save leaves the last
// good file whole.
#pragma once
#include <cstdint>
#include <string>

namespace parvex {

struct SieveJob;
struct SieveRun;

// Reads Job().InputFile and sets KMin..NMax, KBase, FormMask, MathType,
// MultiMath, GeneratorP, CurrentP and NCounts; posts the '&' record. False
// after posting the failure message.
bool RangeScan(SieveJob& job);

// Loads Job().InputFile into the run's bitmap(s) (the reference files for a
// Multi-Math header); sets CandidatesLeft. False after posting the message.
bool LoadBitmap(const SieveRun& run, SieveJob& job);

// The two writers of a bitmap run at sieve depth p: single-form runs write the
// candidate file, Multi-Math runs the files of their set.
bool CheckpointWriter(const SieveRun& run, std::uint64_t p);
bool OutputWriter(const SieveRun& run, std::uint64_t p);

// The single-form candidate file of a bitmap run.
bool WriteCandidateFile(const SieveRun& run, std::uint64_t p, bool checkpoint);

// A checkpoint of a running sieve: the checkpoint writer when
// Job().CheckpointOnly is set at this moment, else the output writer.
bool SaveCheckpoint(const SieveRun& run, std::uint64_t p);

}  // namespace parvex
