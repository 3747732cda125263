/*
 * Runs a modal question with three outcomes, each button ending the dialog with its own result
 * code. The caller sets m_strFileName first and then calls DoModal; the text is built at the first
 * show, not in the constructor, because the name is unknown until then.
 */
#include "app/FileExists.h"

#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CFileExists::CFileExists(QWidget *parent) : QDialog(parent)
{
    InstallHelpKey(this, 0x20000 + IDD);
    setObjectName(QStringLiteral("dialog174"));
    setWindowTitle(GetAppCaption());
    auto *top = new QVBoxLayout(this);
    m_message = new QLabel(this);
    m_message->setObjectName(QString::number(IDC_MESSAGE));
    // Plain text keeps characters such as & or < in a path from being read as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    m_message->setMinimumWidth(420);
    top->addWidget(m_message);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_overwrite = new QPushButton(QStringLiteral("Sobrescribir"), this);
    m_overwrite->setObjectName(QString::number(IDC_OVERWRITE));
    // Enter means overwrite: the other two buttons have autoDefault off, so focus does not make
    // them the default.
    m_overwrite->setDefault(true);
    m_otherFile = new QPushButton(QStringLiteral("Seleccione otro archivo"), this);
    m_otherFile->setObjectName(QString::number(IDC_OTHER_FILE));
    m_otherFile->setAutoDefault(false);
    m_cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    m_cancel->setObjectName(QStringLiteral("2"));
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_overwrite);
    buttons->addWidget(m_otherFile);
    buttons->addWidget(m_cancel);
    top->addLayout(buttons);
    connect(m_overwrite, &QPushButton::clicked, this, [this] { done(IDC_OVERWRITE); });
    connect(m_otherFile, &QPushButton::clicked, this, [this] { done(IDC_OTHER_FILE); });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool CFileExists::OnInitDialog()
{
    // The path goes where the text has its placeholder; the question keeps its own line.
    m_strMessage = LoadResString(Str::k860_ArchivoYaExiste);
    m_strMessage.replace(QStringLiteral("%s"), m_strFileName);
    m_message->setText(m_strMessage);
    m_initialised = true;
    return true;
}

int CFileExists::DoModal()
{
    const int result = exec();
    // Cancel, Esc and closing the window all end exec with QDialog's rejected code, which is
    // translated to IDCANCEL here.
    return result == IDC_OVERWRITE || result == IDC_OTHER_FILE ? result : IDCANCEL;
}

void CFileExists::showEvent(QShowEvent *event)
{
    // Done once per dialog object, so a file name changed after the first show does not reach the
    // label.
    if (!m_initialised) {
        OnInitDialog();
        // The window took its size before it had its text: a long path wraps to more lines.
        adjustSize();
    }
    QDialog::showEvent(event);
}
