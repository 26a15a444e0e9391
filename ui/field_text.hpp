// Number fields of the dialogs: the text a field shows for a member and the
// strict reading of a typed text back into it. k, n and p are unsigned 64-bit
// ("Enter a positive integer." when the text is not one), counts and sizes are
// signed 32-bit ("Enter an integer."), the economic stop's seconds may have a
// fraction. Cost: a few string operations per field.
#pragma once
#include <QString>
#include <cstdint>
#include <optional>

namespace parvex::ui {

inline constexpr const char* NotPositiveInteger = "Enter a positive integer.";
inline constexpr const char* NotInteger = "Enter an integer.";

// Decimal digits only (blanks around them allowed), at most 2^64 - 1.
std::optional<std::uint64_t> ReadUnsignedField(const QString& text);
// An optional sign and decimal digits (blanks around them allowed), within int32.
std::optional<std::int32_t> ReadIntField(const QString& text);

// Seconds: decimal digits with an optional fraction (blanks around them
// allowed), from 0 to hi; no sign, exponent, "inf" or "nan".
std::optional<double> ReadSecondsField(const QString& text, double hi);

QString ShowUnsigned(std::uint64_t v);
QString ShowInt(std::int32_t v);
// The shortest text that reads back as v ("2.5", "600").
QString ShowSeconds(double v);

}  // namespace parvex::ui
