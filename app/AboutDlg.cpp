/*
 * Builds the whole dialog in its constructor: a badge painted at run time, a version line, a
 * rich-text notice with a link, and one button. The edition number is reduced to a single flag,
 * equal to 2 or not, which picks the window title, the badge's colour and the texts. The labels
 * take their numeric control ids as object names, so they can be found by them. A click on the
 * link comes back through a signal and opens the licence document from the program folder.
 */
#include "app/AboutDlg.h"

#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"
#include "util/SiblingPrograms.h"
#include "util/ui/HelpLayer.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The edition's emblem, drawn rather than shipped: a rounded badge with the edition's colour.
QPixmap EditionEmblem(bool transfer)
{
    QPixmap pixmap(64, 64);
    // A new QPixmap holds undefined content. Without this fill the corners outside the rounded
    // badge could show garbage.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(transfer ? QColor(0x2e, 0x7d, 0x32) : QColor(0x15, 0x65, 0xc0));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    // A trace rising across the badge: what the program shows of a logger.
    const QPointF trace[] = {{12, 44}, {24, 36}, {32, 40}, {42, 24}, {52, 20}};
    painter.drawPolyline(trace, 5);
    return pixmap;
}

QString HtmlEscaped(const QString &text) { return text.toHtmlEscaped(); }

} // namespace

CAboutDlg::CAboutDlg(int distType, QWidget *parent) : QDialog(parent), m_distType(distType)
{
    const bool transfer = distType == 2;
    setObjectName(QStringLiteral("dialog100"));
    setWindowTitle(transfer ? LoadResString(Str::k3000_Acerca) : QStringLiteral("Acerca de..."));

    // Widgets hang from the dialog by parentage and go with it. The two inner layouts are made
    // without a parent and get one when they are added to an outer layout.
    auto *top = new QVBoxLayout(this);
    auto *row = new QHBoxLayout();
    m_emblem = new QLabel(this);
    m_emblem->setObjectName(QString::number(IDC_EMBLEM));
    m_emblem->setPixmap(EditionEmblem(transfer));
    row->addWidget(m_emblem, 0, Qt::AlignTop);

    auto *texts = new QVBoxLayout();
    m_version = new QLabel(this);
    m_version->setObjectName(QString::number(IDC_VERSION));
    m_version->setTextFormat(Qt::PlainText);
    QString version = LoadResString(transfer ? Str::k3005_TessaroIITransfer : Str::k307_PanelControlTessaro);
    // Puts the second text wherever the first holds "%s"; a text without it stays as it is.
    version.replace(QStringLiteral("%s"), LoadResString(Str::k308_1050009));
    m_version->setText(version);
    texts->addWidget(m_version);

    m_notice = new QLabel(this);
    m_notice->setObjectName(QString::number(IDC_NOTICE));
    m_notice->setTextFormat(Qt::RichText);
    m_notice->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // If this were true, the label would open the link itself and linkActivated would not be
    // emitted.
    m_notice->setOpenExternalLinks(false);
    // The format carries the link markup; the two texts are ours and escaped into it.
    const unsigned linkText = transfer ? Str::k2448_LicenciaTessaroII : Str::k2447_LicenciaPanelControl;
    const QString notice = FormatResString(Str::k2445_HrefLicensePdf, {HtmlEscaped(LoadResString(Str::k2446_CondicionesUso)),
                                                                      HtmlEscaped(LoadResString(linkText))});
    m_notice->setText(notice);
    // The result is dropped because OpenLicence has already shown the message box when it fails.
    connect(m_notice, &QLabel::linkActivated, this, [this] { OpenLicence(); });
    texts->addWidget(m_notice);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    top->addLayout(row);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("Aceptar"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    top->addWidget(buttons);
}

bool CAboutDlg::OpenLicence()
{
    const QString folder = SharedDirectoryPath(SharedDirectory::Application);
    if (ShellOpen(QStringLiteral("License.pdf"), QString(), folder))
        return true;
    ShowMessageBoxId(Str::k863_NoPuedeIniciar, MB_OK);
    return false;
}

void CAboutDlg::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1) {
        OpenHelpContext(kHelpContext);
        event->accept();
        return;
    }
    // Other keys must reach QDialog, which handles Escape and Enter.
    QDialog::keyPressEvent(event);
}
