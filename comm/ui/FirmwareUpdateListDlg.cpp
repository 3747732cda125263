#include "comm/ui/FirmwareUpdateListDlg.h"

#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

CFirmwareUpdateListDlg::CFirmwareUpdateListDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dialog348"));
    setWindowTitle(QStringLiteral("Actualización del Firmware"));
    auto *top = new QVBoxLayout(this);
    top->addWidget(new QLabel(QStringLiteral("El firmware de los instrumentos no está actualizado"), this));
    m_list = new QListWidget(this);
    m_list->setObjectName(QString::number(IDC_LIST));
    top->addWidget(m_list);
    auto *question = new QLabel(QStringLiteral("Hay disponible una nueva versión del firmware para su Tessaro® II.\n"
                                               "¿Desea abrir la página web de descarga para más detalles?"),
                                this);
    question->setObjectName(QStringLiteral("question"));
    top->addWidget(question);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *yes = buttons->addButton(LoadResString(Str::k647_Si), QDialogButtonBox::AcceptRole);
    yes->setObjectName(QStringLiteral("1"));
    QPushButton *no = buttons->addButton(LoadResString(Str::k648_No), QDialogButtonBox::RejectRole);
    no->setObjectName(QStringLiteral("2"));
    top->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

bool CFirmwareUpdateListDlg::OnInitDialog()
{
    m_list->clear();
    for (const QString &name : m_names)
        m_list->addItem(name);
    m_initialised = true;
    return true;
}

int CFirmwareUpdateListDlg::DoModal()
{
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CFirmwareUpdateListDlg::showEvent(QShowEvent *event)
{
    if (!m_initialised)
        OnInitDialog();
    QDialog::showEvent(event);
}

void CFirmwareUpdateListDlg::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1) {
        OpenHelpContext(kHelpContext);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
