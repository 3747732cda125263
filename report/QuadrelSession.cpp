#include "report/QuadrelSession.h"

#include "data/InstModelTable.h"
#include "util/FilePaths.h"
#include "util/MessageBox.h"
#include "util/ResString.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cmath>
#include <cstring>

Q_LOGGING_CATEGORY(lcQuadrel, "tsr.quadrel", QtWarningMsg)

// ---- sample encoding

void EncodeSamplePoints(std::span<const int> values, char *out)
{
    for (const int v : values) {
        const std::uint32_t magnitude = v < 0 ? 0u - std::uint32_t(v) : std::uint32_t(v);
        const std::uint32_t word = (magnitude & 0x7FFFFFFFu) | (v < 0 ? 0x80000000u : 0u);
        *out++ = char(word & 0xFF);
        *out++ = char((word >> 8) & 0xFF);
        *out++ = char((word >> 16) & 0xFF);
        *out++ = char((word >> 24) & 0xFF);
    }
}

QByteArray EncodeSamplePoints(std::span<const int> values)
{
    QByteArray bytes(qsizetype(values.size()) * kQuadrelSampleSize, Qt::Uninitialized);
    EncodeSamplePoints(values, bytes.data());
    return bytes;
}

std::vector<int> DecodeSamplePoints(const QByteArray &bytes)
{
    std::vector<int> values;
    if (bytes.size() % kQuadrelSampleSize != 0)
        return values;
    values.reserve(size_t(bytes.size() / kQuadrelSampleSize));
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    for (qsizetype i = 0; i < bytes.size(); i += kQuadrelSampleSize) {
        const std::uint32_t word = std::uint32_t(p[i]) | std::uint32_t(p[i + 1]) << 8 | std::uint32_t(p[i + 2]) << 16 |
                                   std::uint32_t(p[i + 3]) << 24;
        const int magnitude = int(word & 0x7FFFFFFFu);
        values.push_back((word & 0x80000000u) ? -magnitude : magnitude);
    }
    return values;
}

// ---- [ChannelData]

CChanDataRecordset::CChanDataRecordset(CDaoDatabase *database) : CTrackedRecordset(database)
{
    m_nFields = 16;
    m_nDefaultType = dbOpenDynaset;
}

CChanDataRecordset::~CChanDataRecordset() = default;

void CChanDataRecordset::AddNew()
{
    CTrackedRecordset::AddNew();
    // The engine starts a new row with every column empty; the sample size is always 4.
    SampleSize = kQuadrelSampleSize;
    SampleMultiplier = 1.0;
}

QString CChanDataRecordset::GetDefaultSQL() { return QStringLiteral("[ChannelData]"); }

void CChanDataRecordset::DoFieldExchange(CDaoFieldExchange *fx)
{
    fx->SetFieldType(CDaoFieldExchange::outputColumn);
    DFX_Long(fx, "[SessionNumber]", SessionNumber);
    DFX_Long(fx, "[ChannelNumber]", ChannelNumber);
    DFX_Text(fx, "[ChannelName]", ChannelName, 255);
    DFX_Long(fx, "[ChannelType]", ChannelType);
    DFX_DateTime(fx, "[StartTime]", StartTime);
    DFX_Double(fx, "[OffsetTime]", OffsetTime);
    DFX_Double(fx, "[RecordDuration]", RecordDuration);
    DFX_Double(fx, "[SampleMultiplier]", SampleMultiplier);
    DFX_Long(fx, "[NumberOfSamples]", NumberOfSamples);
    DFX_Binary(fx, "[SamplePoints]", SamplePoints, 0x800000);
    DFX_Text(fx, "[ChannelInfo]", ChannelInfo, 255);
    DFX_Long(fx, "[TraceColor]", TraceColor);
    DFX_Text(fx, "[ChannelUnits]", ChannelUnits, 255);
    DFX_Long(fx, "[ChannelCode]", ChannelCode);
    DFX_Long(fx, "[ChannelModifier]", ChannelModifier);
    DFX_Long(fx, "[SampleSize]", SampleSize);
}

// ---- [DataTypes]

CChanTypesRecordset::CChanTypesRecordset(CDaoDatabase *database) : CDaoRecordset(database)
{
    m_nFields = 5;
    m_nDefaultType = dbOpenDynaset;
}

CChanTypesRecordset::~CChanTypesRecordset() = default;

QString CChanTypesRecordset::GetDefaultDBName() { return m_databasePath; }
QString CChanTypesRecordset::GetDefaultSQL() { return QStringLiteral("[DataTypes]"); }

void CChanTypesRecordset::DoFieldExchange(CDaoFieldExchange *fx)
{
    fx->SetFieldType(CDaoFieldExchange::outputColumn);
    DFX_Long(fx, "[ID]", ID);
    DFX_Text(fx, "[DisplayName]", DisplayName, 255);
    DFX_Long(fx, "[TypeNumber]", TypeNumber);
    DFX_Long(fx, "[CodeNumber]", CodeNumber);
    DFX_Long(fx, "[ModNumber]", ModNumber);
}

// ---- writer

namespace {

constexpr double kSecondsPerDay = 86400.0;

// The local wall-clock fields of a time stamp as a database date.
COleDateTime ToOleDate(CTime t)
{
    std::tm tm{};
    if (!t.GetLocalTm(tm))
        return COleDateTime(0.0, COleDateTime::invalid);
    const QDateTime local(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday), QTime(tm.tm_hour, tm.tm_min, tm.tm_sec));
    return COleDateTime::FromLocal(local);
}

// A free name for the file written meanwhile, hidden beside the target.
QString TemporaryNameFor(const QString &path)
{
    const QFileInfo target(path);
    const QString candidate = target.dir().filePath(QStringLiteral(".%1.part").arg(target.fileName()));
    return MakeUniqueFileName(candidate);
}

// The message names the database and what went wrong with it.
void ShowCreateFailure(const QString &path, const QString &cause)
{
    AppMessageBox(QStringLiteral("%1\n\n%2\n%3").arg(LoadResString(Str::k6012_NoPuedeCrear), QDir::toNativeSeparators(path), cause),
                  MB_ICONERROR);
}

} // namespace

CQuadrelSession::CQuadrelSession() = default;

CQuadrelSession::~CQuadrelSession()
{
    // A database still open here belongs to an export that never finished.
    if (IsOpen() || !m_temporaryPath.isEmpty())
        Discard();
}

void CQuadrelSession::CloseAll()
{
    if (m_dataTypes) {
        m_dataTypes->Close();
        m_dataTypes.reset();
    }
    if (m_channelData) {
        m_channelData->Close();
        m_channelData.reset();
    }
    m_header.Close();
    m_header.m_pDatabase = nullptr;
    m_database.Close();
}

void CQuadrelSession::RemoveTemporary()
{
    if (!m_temporaryPath.isEmpty()) {
        QFile::remove(m_temporaryPath);
        QFile::remove(m_temporaryPath + QStringLiteral("-journal"));
    }
    m_temporaryPath.clear();
}

void CQuadrelSession::Discard()
{
    try {
        m_database.Rollback();
    } catch (const CDaoException &e) {
        qCWarning(lcQuadrel) << "rollback failed:" << e.Message();
    }
    CloseAll();
    RemoveTemporary();
}

bool CQuadrelSession::Fail(int)
{
    Discard();
    return false;
}

bool CQuadrelSession::TemplateHasDataTypes(const QString &templatePath)
{
    CDaoDatabase db;
    try {
        db.Open(templatePath, false, false);
        CDaoTableDef table(&db);
        table.Open(QStringLiteral("RevIndex"));
        CDaoRecordset rows(&db);
        if (!rows.Open(&table, dbOpenTable))
            return false;
        bool found = false;
        while (!found && !rows.IsEOF()) {
            found = rows.GetFieldValue(QStringLiteral("Name")).toString() == QLatin1String("DataTypes");
            rows.MoveNext();
        }
        rows.Close();
        table.Close();
        db.Close();
        return found;
    } catch (const CDaoException &e) {
        // A template without RevIndex has no data types to fill.
        qCInfo(lcQuadrel) << "template without a usable RevIndex:" << e.Message();
        return false;
    }
}

int CQuadrelSession::CreateDatabase(const QString &path, const QString &templateTitle)
{
    // Leftovers of a report that never closed go whole.
    if (IsOpen() || !m_temporaryPath.isEmpty())
        Discard();
    m_templateTitle = templateTitle;
    m_stampPending = true;
    m_failedRows = 0;
    m_databasePath = path;
    m_temporaryPath = TemporaryNameFor(path);

    if (m_templateFile.isEmpty()) {
        QString error;
        if (!CDaoDatabase::CreateTemplate(m_temporaryPath, true, &error)) {
            qCWarning(lcQuadrel) << "template not made:" << error;
            AppMessageBox(FormatResString(Str::k602_NoPuedeAbrir, {m_temporaryPath}), MB_ICONERROR);
            m_temporaryPath.clear();
            return 4;
        }
    } else if (!CopyFileBlocks(m_templateFile, m_temporaryPath)) {
        RemoveTemporary();
        return 4;
    }
    m_hasDataTypes = TemplateHasDataTypes(m_temporaryPath);

    try {
        m_database.Open(m_temporaryPath, true, false);
        m_database.BeginTrans();
    } catch (const CDaoException &e) {
        qCWarning(lcQuadrel) << "database not opened:" << e.Message();
        ShowCreateFailure(m_databasePath, e.Message());
        Discard();
        return 3;
    }

    m_channelData = std::make_unique<CChanDataRecordset>(&m_database);
    m_channelData->SetDefaultDBName(m_temporaryPath);
    if (!m_channelData->Open() || !m_channelData->IsOpen()) {
        qCWarning(lcQuadrel) << "[ChannelData] not opened:" << m_channelData->LastError();
        ShowCreateFailure(m_databasePath, m_channelData->LastError());
        Discard();
        return 3;
    }
    m_header.m_pDatabase = &m_database;
    m_header.SetDefaultDBName(m_temporaryPath);
    if (!m_header.Open() || !m_header.IsOpen()) {
        qCWarning(lcQuadrel) << "[Sessions] not opened:" << m_header.LastError();
        ShowCreateFailure(m_databasePath, m_header.LastError());
        Discard();
        return 3;
    }
    try {
        if (m_header.GetRecordCount() == 0) {
            m_header.AddNew();
            m_header.SessionNumber = 0;
            m_header.StartingChanRecord = 0;
            m_header.EndingChanRecord = -1;
        } else {
            // A template that already holds sessions: its last row is reused.
            m_header.MoveLast();
            m_header.Edit();
            m_channelData->SessionNumber = m_header.SessionNumber;
        }
    } catch (const CDaoException &e) {
        qCWarning(lcQuadrel) << "[Sessions] row not prepared:" << e.Message();
        ShowCreateFailure(m_databasePath, e.Message());
        Discard();
        return 3;
    }
    if (m_header.StartTime.IsValid())
        m_stampPending = false;
    if (FillDataTypes() != 1) {
        Discard();
        return 3;
    }
    return 1;
}

int CQuadrelSession::FillDataTypes()
{
    if (!m_hasDataTypes)
        return 1;
    m_dataTypes = std::make_unique<CChanTypesRecordset>(&m_database);
    m_dataTypes->SetDefaultDBName(m_temporaryPath);
    if (!m_dataTypes->Open() || !m_dataTypes->IsOpen()) {
        ShowCreateFailure(m_databasePath, m_dataTypes->LastError());
        m_dataTypes.reset();
        return 0;
    }
    int result = 1;
    if (!m_dataTypes->CanUpdate()) {
        result = 0;
    } else {
        try {
            for (size_t i = 0; i < ChannelTypeTable.size(); ++i) {
                const ChannelTypeNameType &entry = ChannelTypeTable[i];
                m_dataTypes->AddNew();
                m_dataTypes->ID = std::int32_t(i);
                m_dataTypes->DisplayName = entry.displayName;
                m_dataTypes->TypeNumber = entry.typeNumber;
                m_dataTypes->CodeNumber = entry.codeNumber;
                m_dataTypes->ModNumber = -1;
                m_dataTypes->Update();
            }
        } catch (const CDaoException &e) {
            qCWarning(lcQuadrel) << "[DataTypes] not filled:" << e.Message();
            result = 0;
        }
    }
    m_dataTypes->Close();
    m_dataTypes.reset();
    return result;
}

bool CQuadrelSession::AddChannelRecord(int channelNumber, const QString &name, const QString &units, int code,
                                       int modifier, int type, int colour, CTime start, double offset,
                                       double recordDuration, double multiplier)
{
    if (!m_channelData || !m_channelData->IsOpen() || !m_channelData->CanUpdate())
        return false;
    try {
        m_channelData->AddNew();
    } catch (const CDaoException &e) {
        qCWarning(lcQuadrel) << "[ChannelData] row not started:" << e.Message();
        return false;
    }
    CChanDataRecordset &row = *m_channelData;
    row.SessionNumber = m_header.SessionNumber;
    row.ChannelNumber = channelNumber;
    row.ChannelName = name.left(kMaxNameLength);
    row.ChannelUnits = units.left(kMaxNameLength);
    row.ChannelCode = code;
    row.ChannelModifier = modifier;
    row.ChannelType = type;
    row.StartTime = ToOleDate(start);
    row.OffsetTime = offset;
    row.RecordDuration = recordDuration;
    row.SampleMultiplier = multiplier;
    row.TraceColor = colour;
    return true;
}

bool CQuadrelSession::AddChannel(int channelNumber, const QString &name, const QString &units, int code, int modifier,
                                 int type, std::span<const int> samples, const QString &channelInfo, int colour,
                                 CTime start, double offset, double recordDuration, double multiplier)
{
    if (samples.size() > size_t(0x7FFFFFFF / kQuadrelSampleSize))
        return false;
    return AddEncodedChannel(channelNumber, name, units, code, modifier, type, EncodeSamplePoints(samples),
                             int(samples.size()), channelInfo, colour, start, offset, recordDuration, multiplier);
}

bool CQuadrelSession::AddEncodedChannel(int channelNumber, const QString &name, const QString &units, int code,
                                        int modifier, int type, const QByteArray &samplePoints, int count,
                                        const QString &channelInfo, int colour, CTime start, double offset,
                                        double recordDuration, double multiplier)
{
    if (count < 0 || samplePoints.size() != qsizetype(count) * kQuadrelSampleSize)
        return false;
    if (!AddChannelRecord(channelNumber, name, units, code, modifier, type, colour, start, offset, recordDuration,
                          multiplier))
        return false;
    m_channelData->SampleSize = kQuadrelSampleSize;
    m_channelData->NumberOfSamples = count;
    m_channelData->ChannelInfo = channelInfo;
    m_channelData->SamplePoints = samplePoints;
    const bool stored = UpdateSessionTimes(count, start, offset, recordDuration);
    // The recordset keeps no copy of a large blob between rows.
    m_channelData->SamplePoints.clear();
    return stored;
}

bool CQuadrelSession::UpdateSessionTimes(int sampleCount, CTime start, double offset, double recordDuration)
{
    double d = recordDuration;
    if (sampleCount > 1)
        d = recordDuration / double(sampleCount - 1) * double(sampleCount);

    try {
        m_channelData->Update();
    } catch (const CDaoException &e) {
        // A row that is not stored is not counted and does not widen the session.
        qCWarning(lcQuadrel) << "[ChannelData] row not stored:" << e.Message();
        ++m_failedRows;
        return false;
    }
    m_header.EndingChanRecord += 1;

    const COleDateTime R = ToOleDate(start);
    if (m_stampPending) {
        m_header.StartTime = R;
        m_header.Duration = 0.0;
        m_stampPending = false;
    }

    // e: the row's span plus its offset, in whole seconds rounded up.
    const double span = d + offset;
    double e = std::trunc(span);
    if (span - e > 0.0)
        e += 1.0;
    const COleDateTime S = m_header.StartTime;
    const double D = m_header.Duration;
    const bool bothValid = S.IsValid() && R.IsValid();
    const double rowAfterStart = (R.m_dt - S.m_dt) * kSecondsPerDay;   // seconds from S to R
    // Times of whole seconds: a millisecond of slack keeps the day arithmetic's rounding out.
    constexpr double kSlack = 1e-3;
    if (bothValid && rowAfterStart > kSlack) {
        // The row starts after the session: the session stretches to the row's end when it
        // ends later, and keeps covering every row before it.
        if (rowAfterStart + e > D + kSlack)
            m_header.Duration = std::round(rowAfterStart) + e;
    } else {
        if (bothValid && e > D - rowAfterStart + kSlack)
            m_header.Duration = e;
        else
            m_header.Duration = std::round(-rowAfterStart) + D;
        m_header.StartTime = R;
    }
    return true;
}

bool CQuadrelSession::Close()
{
    if (!IsOpen())
        return false;
    try {
        if (m_header.IsOpen()) {
            m_header.Update();
            if (m_header.ExchangeFailed())
                throw CDaoException(QStringLiteral("[Sessions] row incomplete"));
            m_header.Close();
        } else {
            throw CDaoException(QStringLiteral("[Sessions] not open"));
        }
        if (m_channelData) {
            m_channelData->Close();
            m_channelData.reset();
        }
        m_database.CommitTrans();
    } catch (const CDaoException &e) {
        qCWarning(lcQuadrel) << "database not closed:" << e.Message();
        ShowCreateFailure(m_databasePath, e.Message());
        return Fail(3);
    }
    m_header.EndingChanRecord = -1;
    m_header.StartingChanRecord = 0;
    CloseAll();

    // The name was free when it was chosen; another program may have taken it meanwhile.
    if (QFileInfo::exists(m_databasePath))
        m_databasePath = MakeUniqueFileName(m_databasePath);
    if (!QFile::rename(m_temporaryPath, m_databasePath)) {
        qCWarning(lcQuadrel) << "database not renamed to" << m_databasePath;
        AppMessageBox(FormatResString(Str::k602_NoPuedeAbrir, {m_databasePath}), MB_ICONERROR);
        RemoveTemporary();
        return false;
    }
    m_temporaryPath.clear();
    return true;
}
