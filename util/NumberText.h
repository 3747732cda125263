#pragma once
#include <QChar>
#include <QString>

#include <cstdarg>
#include <cstdint>

// Texts of numbers for the configuration pages, lists, reports and spreadsheets. Every
// fixed-point text uses the user's decimal point (NumberLocale), as printf did under the
// user's C locale.

// SI prefix indices: 0 p, 1 n, 2 u, 3 m, 4 none, 5 k, 6 M, 7 G, 8 T.
inline constexpr int kSiPrefixNone = 4;
// The prefix character of an index; a null character for index 4 or an index out of range.
QChar SiPrefixChar(int index);

// Brings value into the range of one SI prefix (value made positive, negative set to 1 when
// it was below 0) and returns the prefix index; adjusts the digit count. A value too small
// even for 'p' keeps its unscaled magnitude and gets index 4.
int ScaleToSiPrefix(double &value, int &digits, int &minimumPrefix, int &negative);

// The value with 4 significant digits and its prefix: 1.500k, 12.50k, 500.0m, 50.00T.
void FormatSiNumber(QString &buffer, double value);
QString FormatSiValue(double value);

// Fixed-point text with one more decimal for each leading zero after the point (at most 32).
void FormatSignificantDecimals(QString &out, double value, int decimals);

// Fixed-point text without leading '0' characters and without trailing decimal zeros:
// (2, 0.25) gives ".25", (2, 12.30) "12.3", (2, 5.0) "5".
void FormatTrimmedFixed(QString &out, int decimals, double value);

// Rounded fixed-point text with the locale's decimal point and negative sign, trailing
// decimal zeros dropped: (12.5, 2) gives "12,5" under a ',' locale.
void FormatFixedLocale(QString &out, double value, int decimals);

// Removes trailing zeros after a '.' (only '.', never the locale's point), and a bare '.'.
void TrimTrailingZeros(QString &text);

// The user's decimal point; '.' when the locale gives none.
QChar GetDecimalSeparator();

// The size in Bytes, kBytes, MBytes or GBytes with two decimals.
QString FormatByteSize(std::uint64_t bytes);

// value with the given number of decimals, printf "%.Nf" style, with the user's decimal point.
QString FormatFixedDecimals(double value, int decimals);
// pattern with its first "%.Nf" replaced by FormatFixedDecimals(value, N).
QString ApplyFixedPattern(const QString &pattern, double value);

// printf for texts the user reads: the format's floating-point conversions (%f, %.2f, %*.*f,
// %e, %g) carry the user's decimal point, everything else is printed as printf prints it
// (%s takes UTF-8). Numbers written for files and peers keep '.' and do not come here.
QString FormatLocaleText(const char *format, ...) Q_ATTRIBUTE_FORMAT_PRINTF(1, 2);
QString FormatLocaleTextV(const char *format, va_list args);
