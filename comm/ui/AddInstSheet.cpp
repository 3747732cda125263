#include "comm/ui/AddInstSheet.h"

#include "comm/InstConnected.h"
#include "comm/ui/ConnectionBtPage.h"
#include "comm/ui/ConnectionFinishPage.h"
#include "comm/ui/ConnectionUsbPage.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace {

// The finish page's message asks for a click on this button.
const char16_t *const kFinishText = u"Terminar";
const char16_t *const kListingText = u"Creando lista de instrumentos...";
constexpr unsigned kMsgSelectInstrument = 296;

} // namespace

CConnectionTypePage::CConnectionTypePage(QWidget *parent) : QWizardPage(parent)
{
    SetHelpContext(this, 0x20000 + 142);
    // Titled like the other pages, so the window keeps its header from page to page.
    setTitle(LoadResString(CAddInstSheet::kCaptionId));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Este Asistente le ayuda a agregar un instrumento a su red Tessaro® II."), this));
    layout->addWidget(new QLabel(QStringLiteral("Desea comunicar con un instrumento conectado a este equipo o mediante Bluetooth."), this));
    layout->addWidget(new QLabel(QStringLiteral("Seleccione la opción que mejor describa el tipo de conexión usada:"), this));
    m_Bt = new QRadioButton(QStringLiteral("El instrumento utiliza una comunicación inalámbrica Bluetooth"), this);
    m_Bt->setObjectName(QStringLiteral("1023"));
    m_Usb = new QRadioButton(QStringLiteral("El instrumento está conectado al equipo con un cable USB"), this);
    m_Usb->setObjectName(QStringLiteral("1024"));
    layout->addWidget(m_Bt);
    layout->addWidget(m_Usb);
    // The pages share one size: what a page holds stays together at its top.
    layout->addStretch(1);
    m_Usb->setChecked(true);
}

int CConnectionTypePage::Radio() const { return m_Bt->isChecked() ? 0 : 1; }

void CConnectionTypePage::SetRadio(int value)
{
    (value == 0 ? m_Bt : m_Usb)->setChecked(true);
}

int CConnectionTypePage::nextId() const { return Radio() + 1; }

CAddInstSheet::CAddInstSheet(QWidget *parent) : QWizard(parent) { Build(); }

CAddInstSheet::CAddInstSheet(CCommServices &services, QWidget *parent) : QWizard(parent), m_Services(services)
{
    Build();
}

void CAddInstSheet::Build()
{
    // F1 opens the help of the page shown.
    InstallHelpKey(this, 0x20000 + 142);
    setWindowTitle(LoadResString(kCaptionId));
    setButtonText(QWizard::FinishButton, QString::fromUtf16(kFinishText));
    // A page that becomes active again through Back refreshes itself as on the way forward
    // (QWizard prepares pages only for Next).
    connect(this, &QWizard::currentIdChanged, this, [this](int id) {
        const bool back = m_LastId >= 0 && id >= 0 && id < m_LastId;
        m_LastId = id;
        if (!back)
            return;
        if (id == PageBt && m_BtPage)
            m_BtPage->OnSetActive();
        else if (id == PageUsb && m_UsbPage)
            m_UsbPage->OnSetActive();
    });
    // Once the wizard has settled on the new page.
    connect(this, &QWizard::currentIdChanged, this, [this] { QTimer::singleShot(0, this, [this] { FocusDefaultButton(); }); });
}

void CAddInstSheet::FocusDefaultButton()
{
    // A page with nothing that takes the focus (the finish page) would leave it to the first
    // button of the window, Back, so that Enter went back instead of on.
    QWizardPage *page = currentPage();
    if (!page)
        return;
    QWidget *focus = QApplication::focusWidget();
    if (focus && page->isAncestorOf(focus))
        return;
    QAbstractButton *forward = button(nextId() == -1 ? QWizard::FinishButton : QWizard::NextButton);
    if (forward && forward->isVisible() && forward->isEnabled())
        forward->setFocus(Qt::OtherFocusReason);
}

CAddInstSheet::~CAddInstSheet()
{
    // A link still open when the sheet goes (Cancel on the finish page) is closed here; an entry
    // handed in stays the document's, one of the sheet's own goes with it.
    if ((m_LinkOpen || m_OwnInstrument) && m_Instrument)
        m_Instrument->CloseConnection();
    // The pages go after the members: none of them may reach an entry of the sheet's own.
    m_Instrument = nullptr;
    // Nor may the Bluetooth list, emptied as it goes, reach the sheet half destroyed.
    if (m_BtPage) {
        m_BtPage->List()->model()->disconnect(this);
        m_BtPage->disconnect(this);
    }
}

void CAddInstSheet::AddWizardPages()
{
    m_TypePage = new CConnectionTypePage(this);
    m_BtPage = new CConnectionBtPage(Services(), this);
    m_UsbPage = new CConnectionUsbPage(Services(), this);
    m_FinishPage = new CConnectionFinishPage(this);
    m_FinishPage->SetSheet(this);
    m_FinishPage->SetRecord(&m_Record);
    setPage(PageType, m_TypePage);
    setPage(PageBt, m_BtPage);
    setPage(PageUsb, m_UsbPage);
    setPage(PageFinish, m_FinishPage);
    m_BtPage->SetAddressTarget(m_Record.BTAddr.data());
    m_Mode = 0;
    m_Record.DevName.clear();
    m_Record.Type = -1;
    m_Record.PortNum = -1;
    m_Record.Bps = 115200;

    // Every page as large as the largest, so that the window keeps its size from page to page.
    QSize size;
    for (QWizardPage *page : {static_cast<QWizardPage *>(m_TypePage), static_cast<QWizardPage *>(m_BtPage),
                              static_cast<QWizardPage *>(m_UsbPage), static_cast<QWizardPage *>(m_FinishPage)})
        size = size.expandedTo(page->sizeHint());
    for (QWizardPage *page : {static_cast<QWizardPage *>(m_TypePage), static_cast<QWizardPage *>(m_BtPage),
                              static_cast<QWizardPage *>(m_UsbPage), static_cast<QWizardPage *>(m_FinishPage)})
        page->setMinimumSize(size);

    // The Bluetooth list's status follows the list.
    QAbstractItemModel *model = m_BtPage->List()->model();
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { ShowBtListState(); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { ShowBtListState(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { ShowBtListState(); });
    connect(m_BtPage, &QWizardPage::completeChanged, this, [this] { ShowBtListState(); });
    // The finish page's Finish comes on once the logger is identified.
    connect(m_FinishPage, &QWizardPage::completeChanged, this, [this] {
        QTimer::singleShot(0, this, [this] { FocusDefaultButton(); });
    });
}

void CAddInstSheet::ShowBtListState()
{
    QLabel *status = m_BtPage ? m_BtPage->findChild<QLabel *>(QString::number(CConnectionBtPage::kStatusId)) : nullptr;
    if (!status)
        return;
    // Without the dongle the paired ports are listed once the tool has ended and the list is
    // complete; with it the inquiry goes on for as long as the page is shown.
    if (m_BtPage->Searching() || m_BtPage->m_DonglePort >= 0)
        status->setText(QString::fromUtf16(kListingText));
    else
        status->setText(m_BtPage->List()->count() == 0 ? LoadResString(kMsgSelectInstrument) : QString());
}

void CAddInstSheet::OnInitDialog()
{
    if (m_TypePage) {
        if (m_Record.Type == 1 || m_Record.Type == 2)
            m_TypePage->SetRadio(1);
        else if (m_Record.Type == 3)
            m_TypePage->SetRadio(0);
    }
    if (!m_Instrument) {
        m_OwnEntry = std::make_unique<CInstConnected>(Services());
        m_OwnInstrument = std::make_unique<CWizardInstrument>(*m_OwnEntry);
        m_Instrument = m_OwnInstrument.get();
    }
}

bool CAddInstSheet::LeaveLinkPage(int page)
{
    if (page == PageBt) {
        m_Record.DevName = m_Record.FoundName = m_BtPage->m_ChosenName;
        m_Record.Type = 3;
        m_Record.PortNum = m_BtPage->m_ChosenPort;
    } else {
        m_Record.DevName = m_UsbPage->m_DeviceText;
        m_Record.Type = m_UsbPage->m_DeviceKind == 2 ? 2 : 1;
        m_Record.PortNum = m_UsbPage->m_PortIndex;
    }
    if (!m_Instrument || m_FinishPage->StartConnection() != 1)
        return false;
    m_LinkOpen = true;
    return true;
}

void CAddInstSheet::BackFromFinish()
{
    if (m_LinkOpen && m_Instrument)
        m_FinishPage->CloseConnection();
    m_LinkOpen = false;
}

int CAddInstSheet::nextId() const
{
    switch (currentId()) {
    case PageType:
        return m_TypePage ? m_TypePage->nextId() : -1;
    case PageBt:
    case PageUsb:
        return PageFinish;
    default:
        return -1;
    }
}

bool CAddInstSheet::validateCurrentPage()
{
    const int id = currentId();
    if (id == PageBt && !std::exchange(m_BtStopped, false)) {
        // Next again by itself once the inquiry has ended and freed the dongle.
        const bool stopped = m_BtPage->StopDiscovery([this] {
            m_BtStopped = true;
            if (currentId() == PageBt)
                next();
            m_BtStopped = false;
        });
        if (!stopped)
            return false;
    }
    if ((id == PageBt || id == PageUsb) && !LeaveLinkPage(id))
        return false;
    return QWizard::validateCurrentPage();
}

void CAddInstSheet::cleanupPage(int id)
{
    if (id == PageFinish)
        BackFromFinish();
    QWizard::cleanupPage(id);
}

namespace {

using SheetMaker = std::function<std::unique_ptr<CAddInstSheet>()>;

int RunWizard(const SheetMaker &make, IAddInstDocument &doc, const std::function<int(CAddInstSheet &)> &run)
{
    IAddInstConnection *instrument = doc.NewInstrument();
    int result = QDialog::Rejected;
    ConnectionParamsType record;
    {
        const std::unique_ptr<CAddInstSheet> owned = make();
        CAddInstSheet &sheet = *owned;
        sheet.AddWizardPages();
        sheet.m_Mode = 1;
        sheet.SetInstrument(instrument);
        sheet.SetDocument(&doc);
        sheet.OnInitDialog();
        result = run ? run(sheet) : sheet.exec();
        record = sheet.m_Record;
        // An identified logger keeps its open link; the document takes it over.
        if (result == QDialog::Accepted)
            sheet.KeepLink();
    }
    if (result == QDialog::Accepted)
        doc.AcceptInstrument(instrument, record);
    else
        doc.DiscardInstrument(instrument);
    return result;
}

} // namespace

int RunAddInstrumentWizard(CCommServices &services, IAddInstDocument &doc, QWidget *parent,
                           const std::function<int(CAddInstSheet &)> &run)
{
    return RunWizard([&] { return std::make_unique<CAddInstSheet>(services, parent); }, doc, run);
}

int RunAddInstrumentWizard(IAddInstDocument &doc, QWidget *parent, const std::function<int(CAddInstSheet &)> &run)
{
    return RunWizard([&] { return std::make_unique<CAddInstSheet>(parent); }, doc, run);
}
