#pragma once
// One instrument's record in the instrument list ("TsrAddressBook.txt"): its key lines from
// Start to End, how they are written, and how each is read back. The file around the records
// belongs to the document.

#include "comm/ConnectionParams.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace AddressBook {

// The record's lines, Start to End, without line ends.
QStringList Lines(const ConnectionParamsType &record);
// The lines as the file holds them: UTF-16LE, each ending CR LF, no terminator.
QByteArray Encode(const ConnectionParamsType &record);
// One key line of a record, in file order; a later key overwrites an earlier one.
void ParseLine(const QString &line, ConnectionParamsType &record);
// A number of the record's fields, read by the C runtime's _wtoi rules: blanks, a sign, then
// digits up to the first non-digit, saturating; 0 when there are none.
int ReadNumber(QStringView text);

} // namespace AddressBook
