// Strict number reading for the dialog fields: a text is a number only when
// all of it is one, so "12abc", "-5" in an unsigned field, or a value that does
// not fit are refused instead of being cut or wrapped.
#include "ui/field_text.hpp"

#include <limits>

namespace parvex::ui {

namespace {
// Digits of s into v; false on an empty string, a non-digit or overflow.
bool Digits(const QString& s, std::uint64_t& v) {
  if (s.isEmpty()) return false;
  v = 0;
  for (QChar c : s) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    auto d = static_cast<std::uint64_t>(c.unicode() - '0');
    if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
    v = v * 10 + d;
  }
  return true;
}
}  // namespace

std::optional<std::uint64_t> ReadUnsignedField(const QString& text) {
  std::uint64_t v = 0;
  if (!Digits(text.trimmed(), v)) return std::nullopt;
  return v;
}

std::optional<std::int32_t> ReadIntField(const QString& text) {
  QString t = text.trimmed();
  bool negative = false;
  if (!t.isEmpty() && (t[0] == QLatin1Char('-') || t[0] == QLatin1Char('+'))) {
    negative = t[0] == QLatin1Char('-');
    t.remove(0, 1);
  }
  std::uint64_t v = 0;
  if (!Digits(t, v)) return std::nullopt;
  const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
  if (v > limit) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v));
}

std::optional<double> ReadSecondsField(const QString& text, double hi) {
  const QString t = text.trimmed();
  int digits = 0, points = 0;
  for (QChar c : t) {
    if (c == QLatin1Char('.'))
      ++points;
    else if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
      ++digits;
    else
      return std::nullopt;
  }
  if (digits == 0 || points > 1) return std::nullopt;
  bool ok = false;
  const double v = t.toDouble(&ok);  // always in the "C" locale
  if (!ok || v > hi) return std::nullopt;
  return v;
}

QString ShowUnsigned(std::uint64_t v) { return QString::number(v); }
QString ShowInt(std::int32_t v) { return QString::number(v); }
QString ShowSeconds(double v) { return QString::number(v, 'g', 15); }

}  // namespace parvex::ui
