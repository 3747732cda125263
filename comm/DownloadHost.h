#pragma once
// What the download manager needs of the rest of the program, kept narrow so the manager can be
// run against a fake document and a fake link in tests.

#include <QString>

#include <cstdint>

class CCommPort;
class CInstConnected;
class CModBusMaster;

// One block reply as the transfer checks it.
struct DownloadBlockReply
{
    uint8_t Flag = 0;
    uint32_t Address = 0;
    uint16_t ByteCount = 0;
    const uint8_t *Data = nullptr;
    int DataLength = 0;
    uint8_t ReceivedCheck = 0;
    uint8_t ComputedCheck = 0;
};

// The link of one instrument, as the transfer uses it.
class IDownloadLink
{
public:
    virtual ~IDownloadLink() = default;
    // False when the instrument has no protocol object at all.
    virtual bool HasProtocol() const { return true; }
    virtual bool IsPortOpen() const = 0;
    virtual int LinkType() const = 0;
    virtual int &BusyFlags() = 0;
    virtual void ResetPollState() = 0;
    virtual void Poll() = 0;
    virtual void SendMemoryReadRequest(uint8_t device, uint32_t address, uint16_t count) = 0;
    // Hands over a ready block reply and clears the master's reply flags; false when none is ready.
    virtual bool TakeBlockReply(DownloadBlockReply &out) = 0;
    // A reply has begun to come in and has not ended yet (a slow link delivers it in pieces).
    virtual bool IsReplyArriving() const { return false; }
    // A whole frame came and failed its checks (a damaged reply); clears the master's flags.
    virtual bool TakeDamagedFrame() { return false; }
    // Closes the link and opens it again.
    virtual void Reconnect() = 0;
    // The port whose arrivals are to be watched; none by default.
    virtual CCommPort *Port() { return nullptr; }
    virtual QString SerialNumberText() = 0;
    // Page size in bytes from the register directory; 0 when the directory is too short.
    virtual int PageSize() = 0;
};

// The document's side.
class IDownloadHost
{
public:
    virtual ~IDownloadHost() = default;
    virtual IDownloadLink *FindInstrumentBySerial(const QString &serial) = 0;
    // Where the logger keeps session 'number'; false when the host cannot tell.
    virtual bool FindSessionStart(const QString &serial, uint16_t number, uint32_t &start)
    {
        (void)serial, (void)number, (void)start;
        return false;
    }
    // A finished session file was rewritten: a copy open in the program is to be read again.
    virtual void ReloadOpenSession(const QString &path) { (void)path; }
    virtual bool OpenSessionFile(const QString &path) = 0;
};

// Link over a bare Modbus master (the protocol object, or a master of its own in tests).
class CModbusDownloadLink : public IDownloadLink
{
public:
    explicit CModbusDownloadLink(CModBusMaster *master) : m_master(master) {}
    bool IsPortOpen() const override;
    int LinkType() const override;
    int &BusyFlags() override;
    void ResetPollState() override;
    void Poll() override;
    void SendMemoryReadRequest(uint8_t device, uint32_t address, uint16_t count) override;
    bool TakeBlockReply(DownloadBlockReply &out) override;
    bool IsReplyArriving() const override;
    bool TakeDamagedFrame() override;
    void Reconnect() override;
    CCommPort *Port() override;
    QString SerialNumberText() override { return m_serial; }
    int PageSize() override { return m_pageSize; }

    void SetSerialNumberText(const QString &serial) { m_serial = serial; }
    void SetPageSize(int size) { m_pageSize = size; }
    // What Reconnect runs; without one only the reply state is reset.
    void SetReconnect(void (*fn)(void *), void *context) { m_reconnect = fn, m_context = context; }

private:
    CModBusMaster *m_master;
    QString m_serial;
    int m_pageSize = 0;
    void (*m_reconnect)(void *) = nullptr;
    void *m_context = nullptr;
};

// Link of an instrument of the document: its protocol object, reconnected through the entry.
class CInstrumentDownloadLink : public IDownloadLink
{
public:
    explicit CInstrumentDownloadLink(CInstConnected &instrument) : m_instrument(instrument) {}
    bool HasProtocol() const override;
    bool IsPortOpen() const override;
    int LinkType() const override;
    int &BusyFlags() override;
    void ResetPollState() override;
    void Poll() override;
    void SendMemoryReadRequest(uint8_t device, uint32_t address, uint16_t count) override;
    bool TakeBlockReply(DownloadBlockReply &out) override;
    bool IsReplyArriving() const override;
    bool TakeDamagedFrame() override;
    void Reconnect() override;
    CCommPort *Port() override;
    QString SerialNumberText() override;
    int PageSize() override;
    CInstConnected &Instrument() const { return m_instrument; }

private:
    CInstConnected &m_instrument;
    int m_noFlags = 0; // stands in while the instrument has no protocol object
};
