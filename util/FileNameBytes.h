#pragma once
// File names as the system gives them: bytes. A name that is not valid UTF-8 still has to open,
// so its bytes travel inside a QString: every byte that is not part of a valid UTF-8 sequence
// is held as the lone surrogate U+DC00 + byte, which valid UTF-8 never decodes to. The bytes
// come back exactly from FileNameToBytes; FileNameForDisplay shows them readably.

#include <QByteArray>
#include <QString>

// The bytes of a name (argv, readdir, the kernel) as a path text that keeps all of them.
QString FileNameFromBytes(const QByteArray &bytes);
// The bytes of a path text: UTF-8, with every held byte given back as it was.
QByteArray FileNameToBytes(const QString &name);
// The path made absolute against the working folder and cleaned, by its text alone: its bytes
// stay as they are. Empty stays empty.
QString AbsoluteFileName(const QString &path);
// The name for a message: held bytes shown as \xNN, the rest as it is.
QString FileNameForDisplay(const QString &name);
// A path that a widget gave back, whose bytes were lost on the way (a file dialog decodes names
// with replacement characters): the existing path it stands for, found by reading the folders'
// own names; the path itself when it exists, or when no single entry matches. A last part that
// names no entry (a file about to be made) is kept, in the folder found.
QString FileNameOnDisk(const QString &path);
