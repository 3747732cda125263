#pragma once
#include "res/StringIds.h"

#include <QString>

#include <initializer_list>

// The string-table text of an id; empty when the id has no text.
QString LoadResString(unsigned id);

// The string-table text of an id with its "%s" placeholders filled in order; a missing
// argument leaves its placeholder empty, a text is never searched again for placeholders.
QString FormatResString(unsigned id, std::initializer_list<QString> args);

// The edition caption: message 135 for the transfer edition (DistType 2), else 134.
QString GetAppCaption();

// Shared constant texts.
namespace TsrText {
inline const QString Empty;
inline const QString Blank = QStringLiteral(" ");
inline const QString Tab = QStringLiteral("\t");
inline const QString CrLf = QStringLiteral("\r\n");
}
