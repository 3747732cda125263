#pragma once
#include "data/TrackedRecordset.h"

#include <QString>

#include <cstdint>

class QIODevice;

// The header of one session: operator, site, applicant, recipient, comments and the numbers
// and times under which it is filed in the suite's session database. Built on null it is a
// plain record; built on a database it is the [Sessions] recordset.
class CSessionHeader : public CTrackedRecordset
{
public:
    static constexpr int kStreamTextCount = 24;

    explicit CSessionHeader(CDaoDatabase *database = nullptr);
    ~CSessionHeader() override;

    QString GetDefaultSQL() override;
    void DoFieldExchange(CDaoFieldExchange *fx) override;

    virtual quint64 ReadTexts(QIODevice &stream, quint64 limit);
    virtual quint64 WriteTexts(QIODevice &stream);

    // Everything but the database path, the second reserved text, the flags and the
    // recordset itself.
    void CopyFrom(const CSessionHeader &other);

    // True when the last record exchange met an error and the row may be incomplete.
    bool ExchangeFailed() const { return m_exchangeFailed; }

    std::int32_t SessionNumber = 0;
    std::int32_t StartingChanRecord = 0;
    std::int32_t EndingChanRecord = 0;
    COleDateTime StartTime;
    double Duration = 0.0;
    QString InstrumentID;
    QString CompanyName;
    QString OperatorAddress1;
    QString OperatorAddress2;
    QString OperatorCity;
    QString OperatorEMailAddress;
    QString OperatorFaxNumber;
    QString OperatorName;
    QString OperatorPhoneNumber;
    QString OperatorState;
    QString OperatorZipCode;
    QString SiteName;
    QString ContactName;
    QString SiteAddress1;
    QString SiteAddress2;
    QString SiteCity;
    QString SiteEMailAddress;
    QString SiteFaxNumber;
    QString SitePhoneNumber;
    QString SiteState;
    QString SiteZipCode;
    QString Comments;
    QString SessionInfo;
    QString InstrumentConfig;
    QString Custom;
    QString Applicant;
    QString Recipient;

private:
    QString *StreamText(int i);

    QString m_reservedText1;
    QString m_reservedText2;
    int m_reservedInt1 = 0;
    int m_reservedInt2 = 0;
    bool m_exchangeFailed = false;
};
