// The instrument list file ("TsrAddressBook.txt"): written whole from the instrument map, read
// once at start-up, where every entry is re-created and reconnected.

#include "app/TsxDoc.h"

#include "comm/CommPort.h"
#include "comm/DeviceList.h"
#include "comm/InstCommTsr.h"
#include "data/QuantityColorTable.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/SharedDirectories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>

#include <new>

namespace {

constexpr int kMaxLineUnits = 1022;
// Far beyond any real list; a larger file is not ours and is left alone.
constexpr qint64 kMaxListBytes = 4 * 1024 * 1024;
constexpr int kMaxRecords = 1000;
constexpr int kDeviceSearchMask = 5;

// The older writer put the six address bytes raw, so a CR or LF among them split the line: the
// value is read as exactly six units, whatever they are.
const QByteArray kRawAddressKey = QByteArray("B\0T\0A\0d\0d\0r\0=\0", 14);

int ReadListLine(QFile &file, QString &line)
{
    // A file read to its end has no line left, whatever the forms below would make of nothing.
    line.clear();
    if (file.atEnd())
        return 0;
    // The LF of the previous line's end is still ahead (the line reader stops at CR).
    while (file.peek(2) == QByteArray("\n\0", 2))
        file.read(2);
    if (file.peek(kRawAddressKey.size()) != kRawAddressKey)
        return ReadTextLine(file, line, kMaxLineUnits);
    file.read(kRawAddressKey.size());
    line = QStringLiteral("BTAddr=");
    for (int i = 0; i < 6; ++i) {
        char unit[2];
        if (file.read(unit, 2) != 2)
            break;
        line += QChar(char16_t(quint8(unit[0]) | (quint8(unit[1]) << 8)));
    }
    QString rest;
    ReadTextLine(file, rest, kMaxLineUnits); // the line's own end
    return int(line.size());
}

// The serial text as a whole word of the product string, so "1234" does not find "12345". An
// empty serial names nothing: the tool leaves it empty for a device without one, and an empty
// text would match between any two words.
bool NamesSerial(const QString &product, const QString &serial)
{
    if (serial.trimmed().isEmpty())
        return false;
    for (qsizetype at = product.indexOf(serial); at >= 0; at = product.indexOf(serial, at + 1)) {
        const qsizetype end = at + serial.size();
        const bool before = at > 0 && product[at - 1].isLetterOrNumber();
        const bool after = end < product.size() && product[end].isLetterOrNumber();
        if (!before && !after)
            return true;
    }
    return false;
}

class WaitCursor
{
public:
    WaitCursor() : m_shown(qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr)
    {
        if (m_shown)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        if (m_shown)
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    bool m_shown;
};

} // namespace

QString CTsxDoc::AddressBookPath()
{
    return ProgramSubfolder(SharedDirectory::Database) + QStringLiteral("/TsrAddressBook.txt");
}

void CTsxDoc::SaveAddressBook()
{
    const QString path = AddressBookPath();
    // A list that could not be read says nothing about the file: keep what is there.
    if (!m_AddressBookLoaded && QFileInfo::exists(path))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    bool written = file.open(QIODevice::WriteOnly) && file.write("\xFF\xFE", 2) == 2;
    if (written) {
        for (const auto &[id, entry] : m_Instruments) {
            if (entry)
                entry->WriteAddressBookEntry(file);
        }
        written = CommitSaveFile(file);
    }
    if (!written) {
        AppMessageBoxId(Str::k2354_NoPuedeCrear, MB_OK);
        return;
    }
    m_AddressBookLoaded = true;
}

void CTsxDoc::LoadAddressBook()
{
    // The trace colours do not depend on the list: they are read even when there is none.
    LoadQuantityColors();
    LoadInputTraceColors();

    const QString path = AddressBookPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.exists()) {
        m_AddressBookLoaded = true; // nothing to lose
        return;
    }
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxListBytes || file.read(2) != QByteArray("\xFF\xFE", 2))
        return;
    m_AddressBookLoaded = true;

    WaitCursor wait;
    CInstConnected *current = nullptr;
    ConnectionParamsType record;
    std::vector<int> moved;
    int records = 0;
    // An entry that never reached its End has no protocol object.
    const auto dropUnfinished = [this, &current] {
        if (current && !current->GetInstComm())
            RemoveInstrument(current);
        current = nullptr;
    };

    QString line;
    while (ReadListLine(file, line) > 0) {
        if (line == u"Start") {
            dropUnfinished();
            if (records >= kMaxRecords)
                break;
            try {
                current = InsertInstrument(NewInstrumentEntry());
            } catch (const std::bad_alloc &) {
                AppMessageBoxId(Str::k603_NoPuedeAsignar, MB_OK | MB_ICONERROR);
                current = nullptr;
            }
            record = ConnectionParamsType {};
            ++records;
        } else if (line == u"End") {
            if (!current)
                continue;
            if (CInstCommTsr *old = current->GetInstComm())
                old->ClosePort();
            auto comm = std::make_unique<CInstCommTsr>(Services());
            comm->m_Connection = record;
            current->SetInstComm(std::move(comm));
            current->SetInstrumentName(record.DevName);
            current->SetInstrumentLocation(record.InstLocation);
            record = ConnectionParamsType {};
            current->ConnectInstrument();
            if (current->GetInstComm()->GetPortIndex() < 0)
                moved.push_back(current->m_nInstrumentId);
            current = nullptr;
        } else if (current) {
            CInstConnected::ParseAddressBookLine(line, record);
        }
    }
    dropUnfinished();
    file.close();

    NotifyViews(nullptr, ViewHint::InstrumentsChanged, ViewHintPayload {});
    if (m_pMainFrame && m_pTree) {
        for (const auto &[id, entry] : m_Instruments)
            m_pTree->SetInstrumentStateImage(id, entry->GetStateImage() + 20);
    }
    if (!moved.empty())
        FindMovedUsbPorts(moved);
}

void CTsxDoc::FindMovedUsbPorts(const std::vector<int> &ids)
{
    // One search for them all; the window stays live while the tool runs.
    CCommPort::FindDevices(Services(), kDeviceSearchMask, this, [this, ids](const QList<DevType> &devices) {
        bool changed = false;
        for (const int id : ids) {
            CInstConnected *entry = FindInstrument(id);
            // An entry removed meanwhile, or connected by the user, is left as it is.
            if (!entry || !entry->GetInstComm() || entry->GetInstComm()->GetPortIndex() >= 0)
                continue;
            if (FindMovedUsbPort(*entry, devices))
                changed = true;
        }
        if (!changed)
            return;
        NotifyViews(nullptr, ViewHint::InstrumentsChanged, ViewHintPayload {});
        if (m_pMainFrame && m_pTree) {
            for (const int id : ids)
                if (CInstConnected *entry = FindInstrument(id))
                    m_pTree->SetInstrumentStateImage(id, entry->GetStateImage() + 20);
        }
    });
}

bool CTsxDoc::FindMovedUsbPort(CInstConnected &entry, const QList<DevType> &devices)
{
    CInstCommTsr *comm = entry.GetInstComm();
    const QString serial = entry.GetSerialNumberText();
    for (const DevType &device : devices) {
        // The logger's serial number in the product text, or the USB serial number of the link
        // it was added through in its name (the wizard names a USB logger by its product text).
        if (!NamesSerial(device.ProdString, serial) && !NamesSerial(comm->m_Connection.DevName, device.SerNum))
            continue;
        const int index = DeviceList::PortIndexFromComText(device.ComPort);
        if (index < 0 || index == comm->m_Connection.PortNum)
            continue;
        comm->m_Connection.PortNum = index;
        entry.ConnectInstrument();
        return true;
    }
    return false;
}
