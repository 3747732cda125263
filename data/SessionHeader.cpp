#include "data/SessionHeader.h"

#include "util/StreamString.h"

#include <QIODevice>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSessionHeader, "tsr.sessionheader", QtWarningMsg)

CSessionHeader::CSessionHeader(CDaoDatabase *database) : CTrackedRecordset(database)
{
    m_nFields = 32;
    m_nDefaultType = dbOpenDynaset;
}

CSessionHeader::~CSessionHeader() = default;

QString CSessionHeader::GetDefaultSQL() { return QStringLiteral("[Sessions]"); }

void CSessionHeader::DoFieldExchange(CDaoFieldExchange *fx)
{
    m_exchangeFailed = false;
    try {
        fx->SetFieldType(CDaoFieldExchange::outputColumn);
        DFX_Long(fx, "[SessionNumber]", SessionNumber);
        DFX_Long(fx, "[StartingChanRecord]", StartingChanRecord);
        DFX_Long(fx, "[EndingChanRecord]", EndingChanRecord);
        DFX_DateTime(fx, "[StartTime]", StartTime);
        DFX_Double(fx, "[Duration]", Duration);
        DFX_Text(fx, "[InstrumentID]", InstrumentID, 255);
        DFX_Text(fx, "[CompanyName]", CompanyName, 255);
        DFX_Text(fx, "[ContactName]", ContactName, 255);
        DFX_Text(fx, "[OperatorAddress1]", OperatorAddress1, 255);
        DFX_Text(fx, "[OperatorAddress2]", OperatorAddress2, 255);
        DFX_Text(fx, "[OperatorCity]", OperatorCity, 255);
        DFX_Text(fx, "[OperatorEMailAddress]", OperatorEMailAddress, 255);
        DFX_Text(fx, "[OperatorFaxNumber]", OperatorFaxNumber, 255);
        DFX_Text(fx, "[OperatorName]", OperatorName, 255);
        DFX_Text(fx, "[OperatorPhoneNumber]", OperatorPhoneNumber, 255);
        DFX_Text(fx, "[OperatorState]", OperatorState, 255);
        DFX_Text(fx, "[OperatorZipCode]", OperatorZipCode, 255);
        DFX_Text(fx, "[SiteAddress1]", SiteAddress1, 255);
        DFX_Text(fx, "[SiteAddress2]", SiteAddress2, 255);
        DFX_Text(fx, "[SiteCity]", SiteCity, 255);
        DFX_Text(fx, "[SiteEMailAddress]", SiteEMailAddress, 255);
        DFX_Text(fx, "[SiteFaxNumber]", SiteFaxNumber, 255);
        DFX_Text(fx, "[SiteName]", SiteName, 255);
        DFX_Text(fx, "[SitePhoneNumber]", SitePhoneNumber, 255);
        DFX_Text(fx, "[SiteState]", SiteState, 255);
        DFX_Text(fx, "[SiteZipCode]", SiteZipCode, 255);
        DFX_Text(fx, "[SessionInfo]", SessionInfo, 255);
        DFX_Text(fx, "[Comments]", Comments, 65000);
        DFX_Text(fx, "[Custom]", Custom, 65000);
        DFX_Text(fx, "[Applicant]", Applicant, 65000);
        DFX_Text(fx, "[Recipient]", Recipient, 65000);
        DFX_Text(fx, "[InstrumentConfig]", InstrumentConfig, 65000);
    } catch (const std::exception &e) {
        // The row keeps what was exchanged so far; say so instead of passing it off as whole.
        m_exchangeFailed = true;
        qCWarning(lcSessionHeader) << "record exchange of [Sessions] failed:" << e.what();
    }
}

void CSessionHeader::CopyFrom(const CSessionHeader &other)
{
    if (&other == this)
        return;
    m_reservedText1 = other.m_reservedText1;
    SessionNumber = other.SessionNumber;
    StartingChanRecord = other.StartingChanRecord;
    EndingChanRecord = other.EndingChanRecord;
    StartTime = other.StartTime;
    Duration = other.Duration;
    InstrumentID = other.InstrumentID;
    CompanyName = other.CompanyName;
    OperatorAddress1 = other.OperatorAddress1;
    OperatorAddress2 = other.OperatorAddress2;
    OperatorCity = other.OperatorCity;
    OperatorEMailAddress = other.OperatorEMailAddress;
    OperatorFaxNumber = other.OperatorFaxNumber;
    OperatorName = other.OperatorName;
    OperatorPhoneNumber = other.OperatorPhoneNumber;
    OperatorState = other.OperatorState;
    OperatorZipCode = other.OperatorZipCode;
    SiteName = other.SiteName;
    ContactName = other.ContactName;
    SiteAddress1 = other.SiteAddress1;
    SiteAddress2 = other.SiteAddress2;
    SiteCity = other.SiteCity;
    SiteEMailAddress = other.SiteEMailAddress;
    SiteFaxNumber = other.SiteFaxNumber;
    SitePhoneNumber = other.SitePhoneNumber;
    SiteState = other.SiteState;
    SiteZipCode = other.SiteZipCode;
    Comments = other.Comments;
    SessionInfo = other.SessionInfo;
    InstrumentConfig = other.InstrumentConfig;
    Custom = other.Custom;
    Applicant = other.Applicant;
    Recipient = other.Recipient;
    m_reservedInt1 = other.m_reservedInt1;
    m_reservedInt2 = other.m_reservedInt2;
}

QString *CSessionHeader::StreamText(int i)
{
    QString *const texts[kStreamTextCount] = {
        &Applicant,         &Recipient,          &CompanyName,       &OperatorAddress1,     &OperatorAddress2,
        &OperatorCity,      &OperatorEMailAddress, &OperatorFaxNumber, &OperatorName,       &OperatorPhoneNumber,
        &OperatorState,     &OperatorZipCode,    &SiteName,          &ContactName,          &SiteAddress1,
        &SiteAddress2,      &SiteCity,           &SiteEMailAddress,  &SiteFaxNumber,        &SitePhoneNumber,
        &SiteState,         &SiteZipCode,        &Comments,          &Custom,
    };
    return (i >= 0 && i < kStreamTextCount) ? texts[i] : nullptr;
}

quint64 CSessionHeader::WriteTexts(QIODevice &stream)
{
    quint64 total = 0;
    for (int i = 0; i < kStreamTextCount; ++i)
        total += WriteCountedString(stream, *StreamText(i) + QLatin1Char(';'));
    return total;
}

quint64 CSessionHeader::ReadTexts(QIODevice &stream, quint64 limit)
{
    quint64 total = 0;
    for (int i = 0; i < kStreamTextCount; ++i) {
        const quint64 got = ReadCountedString(stream, *StreamText(i));
        total += got;
        // Nothing more came from the stream: leave the remaining texts alone.
        if (got == 0 || total >= limit)
            break;
    }
    return total;
}
