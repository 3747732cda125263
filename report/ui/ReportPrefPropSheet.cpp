/*
 * Builds the template sheet: a dialog with tabs whose pages list the templates of one folder, let
 * the user choose the default and edit a comment text for each. A page fills itself on its first
 * show, then every button or row change copies the edit box into m_comments, works on that copy
 * and writes it back. Unsaved text is recognised by comparing m_comments with m_savedComments, and
 * m_loadedRow tells which template it belongs to. Closing the sheet, by whatever button, gives
 * each tab page one last chance to save before the dialog ends.
 */
#include "report/ui/ReportPrefPropSheet.h"

#include "report/ui/ReportTemplates.h"
#include "util/AppProfile.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString kInstTsr = QStringLiteral("InstTsr");

// A piece of a comment file: UTF-16LE units up to the first NUL, an odd last byte dropped.
QString DecodePiece(const QByteArray &piece)
{
    QString text;
    const qsizetype units = piece.size() / 2;
    text.reserve(units);
    for (qsizetype i = 0; i < units; ++i) {
        // The units are stored low byte first. The quint8 casts matter where char is signed: the
        // bytes F1 00 must give U+00F1, while a sign-extended F1 would fill the high byte and give
        // FFF1.
        const char16_t u = char16_t(quint8(piece[2 * i]) | (quint8(piece[2 * i + 1]) << 8));
        if (u == 0)
            break;
        text += QChar(u);
    }
    return text;
}

} // namespace

// Only builds the controls and their connections. The default template comes from
// InitialDefault(), which is pure virtual here and cannot be reached while the base class is being
// constructed, so all reading waits for OnInitDialog().
CTemplatesPage::CTemplatesPage(const QString &caption, const QString &pattern, const QString &profileEntry,
                               QWidget *parent)
    : QWidget(parent), m_caption(caption), m_pattern(pattern), m_profileEntry(profileEntry)
{
    SetHelpContext(this, kHelpContext);
    setObjectName(QStringLiteral("dlg%1").arg(int(IDD)));
    auto *layout = new QHBoxLayout(this);

    auto *choose = new QGroupBox(QStringLiteral("Seleccionar el modelo"), this);
    auto *chooseLayout = new QVBoxLayout(choose);
    m_list = new QListWidget(choose);
    m_list->setObjectName(QStringLiteral("ctl%1").arg(int(IDC_TEMPLATE_LIST)));
    m_list->setMinimumSize(220, 160);
    chooseLayout->addWidget(m_list);
    auto *help = new QLabel(QStringLiteral("Para definir la plantilla utilizada durante la creación del informe Quadrel, "
                                           "elija la plantilla en la lista de la izquierda, luego pulse el botón "
                                           "'Seleccionar'.\n\nEn su caso, la plantilla por defecto se indica por (*)."),
                            choose);
    help->setWordWrap(true);
    help->setMinimumWidth(220);
    chooseLayout->addWidget(help);
    auto *chooseButtons = new QHBoxLayout;
    m_select = new QPushButton(QStringLiteral("Seleccionar"), choose);
    m_select->setObjectName(QStringLiteral("ctl%1").arg(int(IDC_SELECT)));
    m_reset = new QPushButton(QStringLiteral("Reinicializar"), choose);
    m_reset->setObjectName(QStringLiteral("ctl%1").arg(int(IDC_RESET)));
    chooseButtons->addWidget(m_select);
    chooseButtons->addWidget(m_reset);
    chooseButtons->addStretch(1);
    chooseLayout->addLayout(chooseButtons);
    layout->addWidget(choose);

    auto *comments = new QGroupBox(QStringLiteral("Agregar comentarios"), this);
    auto *commentsLayout = new QVBoxLayout(comments);
    auto *note = new QLabel(QStringLiteral("Los comentarios visualizados están asociados a la plantilla seleccionada más arriba."),
                            comments);
    note->setWordWrap(true);
    note->setMinimumWidth(220);
    commentsLayout->addWidget(note);
    m_commentsEdit = new QPlainTextEdit(comments);
    m_commentsEdit->setObjectName(QStringLiteral("ctl%1").arg(int(IDC_COMMENTS)));
    m_commentsEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_commentsEdit->setMinimumSize(240, 160);
    commentsLayout->addWidget(m_commentsEdit);
    m_save = new QPushButton(QStringLiteral("Guardar"), comments);
    m_save->setObjectName(QStringLiteral("ctl%1").arg(int(IDC_SAVE)));
    auto *saveRow = new QHBoxLayout;
    saveRow->addStretch(1);
    saveRow->addWidget(m_save);
    commentsLayout->addLayout(saveRow);
    layout->addWidget(comments);

    // Clearing, refilling or selecting from code also changes the current row. m_updating keeps
    // those changes from being taken for a click, which could ask about unsaved comments halfway
    // through a refill.
    connect(m_list, &QListWidget::currentRowChanged, this, [this] {
        if (!m_updating)
            OnSelChangeTemplateList();
    });
    connect(m_save, &QPushButton::clicked, this, &CTemplatesPage::OnSaveComments);
    connect(m_select, &QPushButton::clicked, this, &CTemplatesPage::OnSelectTemplate);
    connect(m_reset, &QPushButton::clicked, this, &CTemplatesPage::OnResetTemplate);
}

CTemplatesPage::~CTemplatesPage() = default;

// A page can be shown many times, as when the user switches tabs. Only the first show loads it, so
// later ones keep the selection and any typed comments.
void CTemplatesPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_initialised)
        OnInitDialog();
}

void CTemplatesPage::ReadControls() { m_comments = m_commentsEdit->toPlainText(); }

void CTemplatesPage::WriteControls()
{
    m_updating = true;
    // setPlainText() drops the cursor position and the undo history, so an unchanged text is left
    // alone.
    if (m_commentsEdit->toPlainText() != m_comments)
        m_commentsEdit->setPlainText(m_comments);
    m_updating = false;
}

// Selects a row without running OnSelChangeTemplateList(); a caller that needs other comments must
// load them itself. A row outside the list, such as one from before a refill that found fewer
// files, clears the selection.
void CTemplatesPage::SelectRow(int row)
{
    m_updating = true;
    if (row >= 0 && row < m_list->count())
        m_list->setCurrentRow(row);
    else
        m_list->setCurrentRow(-1);
    m_updating = false;
}

// Order matters: FillTemplateList() compares each name with m_defaultTemplate, and LoadComments()
// builds its path from m_templateFolder, so both are set before the list is filled. Without a
// listed default nothing is selected, and saving and selecting stay disabled until a row is
// clicked.
bool CTemplatesPage::OnInitDialog()
{
    m_initialised = true;
    m_defaultTemplate = InitialDefault();
    m_templateFolder = ReportTemplateFolder();
    // A Word page over a folder without templates starts with the program's own.
    if (m_pattern == QLatin1String("*.docx"))
        InstallDefaultWordTemplate(m_templateFolder);
    const int row = FillTemplateList(m_templateFolder);
    SelectRow(row);
    m_save->setEnabled(row >= 0);
    m_select->setEnabled(row >= 0);
    m_reset->setEnabled(true);
    WriteControls();
    return true;
}

int CTemplatesPage::FillTemplateList(const QString &folder)
{
    m_updating = true;
    m_list->clear();
    // The pattern is also the switch between the two kinds of page: exactly "*.docx" means Word,
    // which brings in the Word packages named ".zip" too, and anything else means the suite list.
    m_templateNames = m_pattern == QLatin1String("*.docx") ? ListWordTemplates(folder) : ListSuiteTemplates(folder);
    int result = -1;
    for (int i = 0; i < m_templateNames.size(); ++i) {
        // The list shows titles, with the mark added to the default, so file names are always
        // taken from m_templateNames by row number. Both lists must keep the same order and
        // length.
        QString text = ExtractFileTitle(m_templateNames[i]);
        if (m_templateNames[i] == m_defaultTemplate) {
            text += QStringLiteral(" (*)");
            result = i;
        }
        m_list->addItem(text);
    }
    m_updating = false;
    // Loads the comments of the default's row. With -1 this does nothing, so m_comments and
    // m_loadedRow keep what they had.
    LoadComments(result);
    return result;
}

// Replaces m_comments with the text stored for the row and makes it the unmodified state. It does
// not touch the edit box; WriteControls() has to follow. A row out of range changes nothing.
void CTemplatesPage::LoadComments(int row)
{
    if (row < 0 || row >= m_templateNames.size())
        return;
    m_comments.clear();
    QFile file(TemplateCommentPath(m_templateFolder, m_templateNames[row]));
    if (file.open(QIODevice::ReadOnly)) {
        qint64 left = file.size();
        while (left > 0) {
            // The piece size is even, so a full piece never cuts a two-byte unit in half. A file
            // of 2500 bytes is read as 1022, 1022 and 456.
            const QByteArray piece = file.read(std::min<qint64>(left, 1022));
            if (piece.isEmpty())
                break;
            left -= piece.size();
            m_comments += DecodePiece(piece);
        }
        m_savedComments = m_comments;
        m_loadedRow = row;
        file.close();
    } else {
        // A template without a readable comment file counts as having an empty comment. The row is
        // still recorded as loaded, so the first text typed for it is seen as a change.
        m_savedComments.clear();
        m_loadedRow = row;
    }
}

// Writes m_comments, not the edit box, so ReadControls() must have run. The row is the template
// the text belongs to, which during a selection change is the previous row and not the current
// one.
void CTemplatesPage::SaveComments(int row)
{
    // No row, no comment file: comments typed with nothing loaded stay in the box.
    if (row < 0 || row >= m_templateNames.size())
        return;
    const QString path = TemplateCommentPath(m_templateFolder, m_templateNames[row]);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        AppMessageBox(FormatResString(Str::k602_NoPuedeAbrir, {path}), MB_OK);
        return;
    }
    QByteArray bytes;
    bytes.reserve(m_comments.size() * 2);
    for (QChar c : m_comments) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    // On a short write the function leaves before m_savedComments is renewed; the text still
    // counts as changed and the closing check offers it again.
    const bool written = file.write(bytes) == bytes.size();
    file.close();
    if (!written) {
        AppMessageBox(FormatResString(Str::k602_NoPuedeAbrir, {path}), MB_OK);
        return;
    }
    m_loadedRow = row;
    m_savedComments = m_comments;
}

// Runs after the list has already moved. With row 1 loaded and edited, a click on row 3 asks
// first: Yes saves to row 1's file and goes on to load row 3, No loads row 3 at once, and Cancel
// moves the selection back to row 1 with the typed text kept.
void CTemplatesPage::OnSelChangeTemplateList()
{
    ReadControls();
    const int row = m_list->currentRow();
    if (row < 0) {
        m_save->setEnabled(false);
        m_select->setEnabled(false);
        WriteControls();
        return;
    }
    m_save->setEnabled(true);
    m_select->setEnabled(true);
    // Nothing is asked when the row clicked is the one already loaded, or when no row was loaded
    // yet.
    if (row != m_loadedRow && m_loadedRow >= 0 && m_comments != m_savedComments) {
        const int answer = AppMessageBoxId(Str::k1259_DeseaGuardarCambios, MB_YESNOCANCEL | MB_ICONQUESTION);
        if (answer == IDYES) {
            SaveComments(m_loadedRow);
        } else if (answer != IDNO) {
            SelectRow(m_loadedRow);
            WriteControls();
            return;
        }
    }
    LoadComments(row);
    WriteControls();
}

void CTemplatesPage::OnSaveComments()
{
    ReadControls();
    const int row = m_list->currentRow();
    if (row >= 0)
        SaveComments(row);
}

void CTemplatesPage::WriteDefault(const QString &name)
{
    // The scope object has to live until the entry is written; it directs the access to the shared
    // profile.
    SharedProfileScope shared;
    TsrProfile().WriteProfileString(kInstTsr, m_profileEntry, name);
}

// Stores the default at once, without waiting for the sheet's OK, so Cancel does not take it back.
// The refill moves the (*) mark and clears the selection, hence the SelectRow() after it.
void CTemplatesPage::OnSelectTemplate()
{
    ReadControls();
    const int row = m_list->currentRow();
    if (row < 0 || row >= m_templateNames.size())
        return;
    m_defaultTemplate = m_templateNames[row];
    WriteDefault(m_defaultTemplate);
    FillTemplateList(m_templateFolder);
    SelectRow(row);
    WriteControls();
}

// Writes an empty default, so no row matches in the refill and no comments are loaded. The text in
// the box and m_loadedRow therefore survive, and the old row is selected again.
void CTemplatesPage::OnResetTemplate()
{
    ReadControls();
    const int row = m_list->currentRow();
    m_defaultTemplate.clear();
    WriteDefault(QString());
    FillTemplateList(m_templateFolder);
    SelectRow(row);
    WriteControls();
}

// A page that was never shown has loaded nothing and is skipped. There is no Cancel answer here,
// because the sheet is already closing.
void CTemplatesPage::OnDestroy()
{
    if (!m_initialised)
        return;
    ReadControls();
    if (m_loadedRow >= 0 && m_comments != m_savedComments &&
        AppMessageBoxId(Str::k1259_DeseaGuardarCambios, MB_YESNO | MB_ICONQUESTION) == IDYES)
        SaveComments(m_loadedRow);
}

CTemplatesDlg::CTemplatesDlg(const QString &currentDefault, QWidget *parent)
    : CTemplatesPage(LoadResString(Str::k380_InformeQuadrel), QStringLiteral("*.qdt"), QStringLiteral("DefaultTemplate"),
                     parent),
      m_currentDefault(currentDefault)
{
}

CTemplatesDocxDlg::CTemplatesDocxDlg(QWidget *parent)
    : CTemplatesPage(LoadResString(Str::k381_InformeWordDocx), QStringLiteral("*.docx"),
                     QStringLiteral("DefaultDocxTemplate"), parent)
{
}

QString CTemplatesDocxDlg::InitialDefault() const
{
    SharedProfileScope shared;
    return TsrProfile().GetProfileString(kInstTsr, ProfileEntry());
}

// Both pages are created hidden as children of the sheet, so they are destroyed with it even if
// the caller never adds them as tabs. AddPage() decides which ones the user sees.
CReportPrefPropSheet::CReportPrefPropSheet(QWidget *parent, const QString &currentSuiteDefault) : QDialog(parent)
{
    InstallHelpKey(this, CTemplatesPage::kHelpContext);
    setWindowTitle(LoadResString(Str::k379_Plantillas));
    auto *layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("Aceptar"), QDialogButtonBox::AcceptRole);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancelar"), QDialogButtonBox::RejectRole);
    ok->setObjectName(QStringLiteral("ctl%1").arg(IDOK));
    cancel->setObjectName(QStringLiteral("ctl%1").arg(IDCANCEL));
    connect(ok, &QPushButton::clicked, this, [this] { done(IDOK); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
    layout->addWidget(buttons);
    // The pages live with the sheet; only the added ones are shown.
    m_suite = new CTemplatesDlg(currentSuiteDefault, this);
    m_word = new CTemplatesDocxDlg(this);
    m_suite->hide();
    m_word->hide();
}

CReportPrefPropSheet::~CReportPrefPropSheet() = default;

void CReportPrefPropSheet::AddPage(CTemplatesPage *page) { m_tabs->addTab(page, page->Caption()); }

int CReportPrefPropSheet::DoModal() { return exec() == IDOK ? IDOK : IDCANCEL; }

// Every way out passes through here: the two buttons call it directly, while Escape and the
// window's close box arrive through QDialog::reject().
void CReportPrefPropSheet::done(int result)
{
    // The flag is set before the pages run, since their questions open message boxes; a second
    // call meanwhile, or later, does not ask again.
    if (!m_closed) {
        m_closed = true;
        for (int i = 0; i < m_tabs->count(); ++i) {
            if (auto *page = qobject_cast<CTemplatesPage *>(m_tabs->widget(i)))
                page->OnDestroy();
        }
    }
    // Any result other than IDOK becomes IDCANCEL, so the caller has two cases to handle.
    QDialog::done(result == IDOK ? IDOK : IDCANCEL);
}
