#pragma once
// The add-instrument wizard: connection type, then the Bluetooth or USB page, then the page
// that opens the link and identifies the logger. The document owns the instrument entry it
// hands in; the sheet never deletes it.

#include "comm/CommServices.h"
#include "comm/ConnectionParams.h"

#include <QWizard>

#include <QWizardPage>

#include <functional>
#include <memory>

class QRadioButton;
class CConnectionBtPage;
class CConnectionFinishPage;
class CConnectionUsbPage;
class CInstCommBase;
class CInstConnected;

// What the wizard needs of the instrument it sets up: open the link for a record and close it.
class IAddInstConnection
{
public:
    virtual ~IAddInstConnection() = default;
    // 1 when the link is open (the identification then runs on the finish page).
    virtual int StartConnection(ConnectionParamsType &record) = 0;
    virtual void CloseConnection() = 0;
    // The protocol object the finish page identifies the logger through; none in a bare fake.
    virtual CInstCommBase *Comm() { return nullptr; }
    // The identified logger's display name and location.
    virtual void SetNames(const QString &name, const QString &location) { (void)name; (void)location; }
};

// What the wizard needs of its document.
class IAddInstDocument
{
public:
    virtual ~IAddInstDocument() = default;
    // A new instrument entry owned by the document, with the link the wizard opens on it.
    virtual IAddInstConnection *NewInstrument() = 0;
    // The user gave up: the document deletes the entry (once).
    virtual void DiscardInstrument(IAddInstConnection *instrument) = 0;
    // The logger was identified: the document keeps the entry.
    virtual void AcceptInstrument(IAddInstConnection *instrument, const ConnectionParamsType &record) = 0;
    // How many of the document's instruments carry this serial-number text.
    virtual int CountInstrumentsWithSerial(const QString &serial) { (void)serial; return 0; }
};

class CConnectionTypePage : public QWizardPage
{
public:
    static constexpr int kDialogId = 142;
    explicit CConnectionTypePage(QWidget *parent = nullptr);
    int nextId() const override;
    // 0 Bluetooth (1023), 1 USB (1024).
    int Radio() const;
    void SetRadio(int value);

private:
    QRadioButton *m_Bt = nullptr;
    QRadioButton *m_Usb = nullptr;
};

class CAddInstSheet : public QWizard
{
public:
    static constexpr int kCaptionId = 303;
    enum { PageType = 0, PageBt = 1, PageUsb = 2, PageFinish = 3 };

    // A stand-alone sheet (services of its own).
    explicit CAddInstSheet(QWidget *parent = nullptr);
    // The pages' ports and an entry the sheet makes itself run on these services.
    explicit CAddInstSheet(CCommServices &services, QWidget *parent = nullptr);
    ~CAddInstSheet() override;

    CCommServices &Services() const { return m_Services.Get(); }

    void AddWizardPages();
    // Before the sheet shows: a link kind preset in the record picks the connection-type radio;
    // a sheet run without an instrument entry makes one of its own (and deletes it at its end).
    void OnInitDialog();
    bool OwnsInstrument() const { return bool(m_OwnInstrument); }
    void SetInstrument(IAddInstConnection *instrument) { m_Instrument = instrument; }
    IAddInstConnection *Instrument() const { return m_Instrument; }
    void SetDocument(IAddInstDocument *doc) { m_Document = doc; }
    IAddInstDocument *Document() const { return m_Document; }

    // Next from a link page: fills the record and opens the link; false keeps the page. Next on
    // the Bluetooth page first waits for the inquiry to end (validateCurrentPage).
    bool LeaveLinkPage(int page);
    // Back from the finish page: the half-opened link is closed again.
    void BackFromFinish();
    // The link stays open for the document after the sheet is gone.
    void KeepLink() { m_LinkOpen = false; }
    // The Bluetooth page's status line: listing while the inquiry runs, then what to do.
    void ShowBtListState();

    // Type page → the page of the chosen link kind → finish page.
    int nextId() const override;
    bool validateCurrentPage() override;
    void cleanupPage(int id) override;

    CConnectionTypePage *TypePage() const { return m_TypePage; }
    CConnectionBtPage *BtPage() const { return m_BtPage; }
    CConnectionUsbPage *UsbPage() const { return m_UsbPage; }
    CConnectionFinishPage *FinishPage() const { return m_FinishPage; }
    bool LinkOpen() const { return m_LinkOpen; }

    ConnectionParamsType m_Record;
    int m_Mode = 0;

private:
    void Build();
    // The page's way on gets the focus when nothing of the page has it.
    void FocusDefaultButton();

    CCommServicesRef m_Services;
    CConnectionTypePage *m_TypePage = nullptr;
    CConnectionBtPage *m_BtPage = nullptr;
    CConnectionUsbPage *m_UsbPage = nullptr;
    CConnectionFinishPage *m_FinishPage = nullptr;
    IAddInstConnection *m_Instrument = nullptr;
    IAddInstDocument *m_Document = nullptr;
    bool m_LinkOpen = false;
    // The Bluetooth page's inquiry has stopped: the Next under way may take the dongle.
    bool m_BtStopped = false;
    int m_LastId = -1;
    std::unique_ptr<CInstConnected> m_OwnEntry;
    std::unique_ptr<IAddInstConnection> m_OwnInstrument;
};

// The document's add-instrument command: runs the wizard modally (or through `run` in tests)
// and hands the entry back to the document on either outcome. QDialog::Accepted or Rejected.
int RunAddInstrumentWizard(CCommServices &services, IAddInstDocument &doc, QWidget *parent = nullptr,
                           const std::function<int(CAddInstSheet &)> &run = {});
// The same on services of the sheet's own (a document of fakes).
int RunAddInstrumentWizard(IAddInstDocument &doc, QWidget *parent = nullptr,
                           const std::function<int(CAddInstSheet &)> &run = {});
