// Number fields of the dialogs: the text a field shows for a member and the
// strict reading of a typed text back into it. k, n and p are unsigned 64-bit
// ("Enter a positive integer." when the text is not one), counts and sizes are
// signed 32-bit ("Enter an integer."). Cost: a few string operations per field.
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

QString ShowUnsigned(std::uint64_t v);
QString ShowInt(std::int32_t v);

}  // namespace parvex::ui
