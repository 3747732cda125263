#include "app/SessionPropertiesDlg.h"

#include "res/StringIds.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Labels in the record's order, from the string table the reports use for the same texts
// (0: the second address line, which has none); the first ten are the operator's.
constexpr unsigned kLabels[SessionPropertiesType::FieldCount] = {
    Str::k443_Empresa,   Str::k444_Direccion, 0,          Str::k471_Ciudad,   Str::k447_Mail,
    Str::k446_Fax,       Str::k642_Nombre,    Str::k445_Telefono, Str::k470_Estado, Str::k472_CP,
    Str::k642_Nombre,    Str::k448_Contacto,  Str::k444_Direccion, 0,         Str::k471_Ciudad,
    Str::k447_Mail,      Str::k446_Fax,       Str::k445_Telefono, Str::k470_Estado, Str::k472_CP,
    Str::k375_Comentarios, 0,
};
constexpr int kCustomField = 21;
constexpr int kOperatorFields = 10;
constexpr int kCommentsField = 20;

bool IsEmpty(const SessionPropertiesType &record)
{
    for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
        if (!record.Field(i).isEmpty())
            return false;
    return true;
}

} // namespace

CSessionPropertiesDlg::CSessionPropertiesDlg(const SessionPropertiesType &record, bool fromAddressBook,
                                             QWidget *parent)
    : QDialog(parent)
{
    InstallHelpKey(this, kHelpContext);
    setObjectName(QStringLiteral("sessionproperties"));
    // The command's own short name (the text after its status-bar line).
    setWindowTitle(LoadResString(144).section(u'\n', 1));
    // With no session behind it, the dialog offers what the address book holds.
    const SessionPropertiesType shown = fromAddressBook && IsEmpty(record) ? LoadSessionProperties() : record;
    m_shown = shown;

    auto *tabs = new QTabWidget(this);
    auto *operatorPage = new QWidget(tabs);
    auto *sitePage = new QWidget(tabs);
    auto *operatorForm = new QFormLayout(operatorPage);
    auto *siteForm = new QFormLayout(sitePage);
    for (int i = 0; i < SessionPropertiesType::FieldCount; ++i) {
        QFormLayout *form = i < kOperatorFields ? operatorForm : siteForm;
        QWidget *page = i < kOperatorFields ? operatorPage : sitePage;
        QWidget *editor = nullptr;
        if (i == kCommentsField) {
            auto *text = new QPlainTextEdit(shown.Field(i), page);
            text->setTabChangesFocus(true);
            text->setMinimumHeight(80);
            editor = text;
        }
        else {
            auto *line = new QLineEdit(shown.Field(i), page);
            line->setMinimumWidth(280);
            editor = line;
        }
        editor->setObjectName(QStringLiteral("field%1").arg(i));
        const QString label = kLabels[i] ? LoadResString(kLabels[i]) + u':'
                              : i == kCustomField ? QStringLiteral("Campos adicionales:") : QString();
        form->addRow(label, editor);
        m_editors[std::size_t(i)] = editor;
    }
    for (int i = 0; i < SessionPropertiesType::FieldCount; ++i)
        m_shownText[std::size_t(i)] = EditorText(i);
    tabs->addTab(operatorPage, LoadResString(Str::k340_Operador));
    tabs->addTab(sitePage, LoadResString(Str::k339_Sitio));

    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("Aceptar"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addWidget(buttons);
}

QString CSessionPropertiesDlg::EditorText(int field) const
{
    if (auto *text = qobject_cast<QPlainTextEdit *>(m_editors[std::size_t(field)]))
        return text->toPlainText();
    if (auto *line = qobject_cast<QLineEdit *>(m_editors[std::size_t(field)]))
        return line->text();
    return QString();
}

QString CSessionPropertiesDlg::WithLineEnds(const QString &edited, const QString &original)
{
    QStringList ends;
    for (qsizetype i = 0; i < original.size(); ++i) {
        if (original[i] == u'\r' && i + 1 < original.size() && original[i + 1] == u'\n') {
            ends << QStringLiteral("\r\n");
            ++i;
        } else if (original[i] == u'\r' || original[i] == u'\n') {
            ends << QString(original[i]);
        }
    }
    const QString fallback = ends.isEmpty() ? QStringLiteral("\r\n") : ends.back();
    const QStringList lines = edited.split(u'\n');
    QString out;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        if (k)
            out += k - 1 < ends.size() ? ends[k - 1] : fallback;
        out += lines[k];
    }
    return out;
}

SessionPropertiesType CSessionPropertiesDlg::Record() const
{
    SessionPropertiesType record;
    for (int i = 0; i < SessionPropertiesType::FieldCount; ++i) {
        const QString now = EditorText(i);
        // An editor holds line ends as it likes: what was not edited goes back as it came.
        if (now == m_shownText[std::size_t(i)])
            record.Field(i) = m_shown.Field(i);
        else if (qobject_cast<QPlainTextEdit *>(m_editors[std::size_t(i)]))
            record.Field(i) = WithLineEnds(now, m_shown.Field(i));
        else
            record.Field(i) = now;
    }
    return record;
}

void CSessionPropertiesDlg::SetFieldText(int field, const QString &text)
{
    if (auto *box = qobject_cast<QPlainTextEdit *>(m_editors[std::size_t(field)]))
        box->setPlainText(text);
    else if (auto *line = qobject_cast<QLineEdit *>(m_editors[std::size_t(field)]))
        line->setText(text);
}

int CSessionPropertiesDlg::Run(SessionPropertiesType &record, bool fromAddressBook, QWidget *parent)
{
    CSessionPropertiesDlg dialog(record, fromAddressBook, parent);
    if (dialog.exec() != QDialog::Accepted)
        return kCancelled;
    record = dialog.Record();
    // The address book keeps what was chosen without a session, for the next one.
    if (fromAddressBook)
        SaveSessionPropertiesToRegistry(record);
    return kUseRecord;
}
