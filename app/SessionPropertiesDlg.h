#pragma once
// The operator and site address book: the 22 texts of a session's header, edited in the order
// of their record. Results as the suite's own dialog gives them: 1 to use the record, 2 when
// the user cancelled (the record is then left as it was).

#include "util/SessionProperties.h"

#include <QDialog>

#include <array>

class QLineEdit;
class QPlainTextEdit;
class QWidget;

class CSessionPropertiesDlg : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kUseRecord = 1;
    static constexpr int kCancelled = 2;
    // Its own help page, at the address book command's context.
    static constexpr int kHelpContext = 0x10000 + 144;

    // fromAddressBook: no session is concerned (or a live recording asks for the current
    // texts): an empty record starts from the stored address book, and OK stores it there.
    CSessionPropertiesDlg(const SessionPropertiesType &record, bool fromAddressBook, QWidget *parent = nullptr);

    SessionPropertiesType Record() const;
    // Field i of the record's order: a line edit, or the comments' text box.
    QWidget *FieldEditor(int field) const { return m_editors[std::size_t(field)]; }
    void SetFieldText(int field, const QString &text);

    // Shows the dialog on the record; on OK the record takes the texts.
    static int Run(SessionPropertiesType &record, bool fromAddressBook, QWidget *parent);

    // An edited multi-line text with the line ends of the text it was: each line keeps the
    // end its place had (CR LF, LF or CR), added lines take the last one, and a text that had
    // none takes CR LF, as the suite's other programs write them.
    static QString WithLineEnds(const QString &edited, const QString &original);

private:
    QString EditorText(int field) const;

    std::array<QWidget *, SessionPropertiesType::FieldCount> m_editors {};
    SessionPropertiesType m_shown;       // the texts as given
    std::array<QString, SessionPropertiesType::FieldCount> m_shownText;   // as the editors first held them
};
