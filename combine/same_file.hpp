// Guards a combine against writing its result over one of its own inputs. The
// output goes through a temporary file and a rename, but an output named like
// an input would still replace that input's candidates, which the user
// usually keeps only in that file. Cost: two stat calls per pair of names.
#pragma once
#include <string>

namespace parvex {

struct SieveJob;

// True when both names exist and are the same file (same name, a link, or
// another path to it). A name that does not exist is never the same file.
bool NamesSameFile(const std::string& a, const std::string& b);

// Posts the refusal and returns false when outputName is the same file as
// inputName or mergeName; true otherwise.
bool CheckOutputIsNotInput(const std::string& outputName, const std::string& inputName, const std::string& mergeName);

// The name checks both combines make first, in order: input, merge, output
// must be given. Posts the refusal and returns false when one is empty.
bool CheckCombineNamesGiven(const SieveJob& job);

}  // namespace parvex
