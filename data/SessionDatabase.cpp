/*
 * Offers recordset classes in the DAO style on top of SQLite through Qt SQL. CDaoDatabase owns one
 * named connection; CDaoRecordset reads the rowids of a table once and then loads, updates or
 * deletes single rows by rowid. A derived recordset's DoFieldExchange runs in four modes, to list
 * its columns, load, store or null them, and since values are matched by position it has to make
 * the same DFX calls in the same order each time. Writing goes AddNew or Edit, then changing the
 * members, then Update. Errors are thrown as CDaoException, but CDaoRecordset::Open and
 * CreateTemplate report them through their result.
 */
#include "data/SessionDatabase.h"

#include <QAtomicInt>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <functional>

namespace {

// Numbers the connection names. Qt replaces a connection when another is added under the same
// name, so each needs its own; the counter is atomic so that two threads cannot draw the same
// number.
QAtomicInt g_connectionSerial;

// The order here is the column order of the created table. The sizes do not reach the SQL:
// CreateStatement uses only name and kind.
const std::vector<DaoColumnDef> kSessions = {
    {"SessionNumber", DaoFieldKind::Long, 0},
    {"StartingChanRecord", DaoFieldKind::Long, 0},
    {"EndingChanRecord", DaoFieldKind::Long, 0},
    {"StartTime", DaoFieldKind::DateTime, 0},
    {"Duration", DaoFieldKind::Double, 0},   // seconds (not days): the session's span
    {"InstrumentID", DaoFieldKind::Text, 255},
    {"CompanyName", DaoFieldKind::Text, 255},
    {"ContactName", DaoFieldKind::Text, 255},
    {"OperatorAddress1", DaoFieldKind::Text, 255},
    {"OperatorAddress2", DaoFieldKind::Text, 255},
    {"OperatorCity", DaoFieldKind::Text, 255},
    {"OperatorEMailAddress", DaoFieldKind::Text, 255},
    {"OperatorFaxNumber", DaoFieldKind::Text, 255},
    {"OperatorName", DaoFieldKind::Text, 255},
    {"OperatorPhoneNumber", DaoFieldKind::Text, 255},
    {"OperatorState", DaoFieldKind::Text, 255},
    {"OperatorZipCode", DaoFieldKind::Text, 255},
    {"SiteAddress1", DaoFieldKind::Text, 255},
    {"SiteAddress2", DaoFieldKind::Text, 255},
    {"SiteCity", DaoFieldKind::Text, 255},
    {"SiteEMailAddress", DaoFieldKind::Text, 255},
    {"SiteFaxNumber", DaoFieldKind::Text, 255},
    {"SiteName", DaoFieldKind::Text, 255},
    {"SitePhoneNumber", DaoFieldKind::Text, 255},
    {"SiteState", DaoFieldKind::Text, 255},
    {"SiteZipCode", DaoFieldKind::Text, 255},
    {"SessionInfo", DaoFieldKind::Text, 255},
    {"Comments", DaoFieldKind::Text, 65000},
    {"Custom", DaoFieldKind::Text, 65000},
    {"Applicant", DaoFieldKind::Text, 65000},
    {"Recipient", DaoFieldKind::Text, 65000},
    {"InstrumentConfig", DaoFieldKind::Text, 65000},
};

// One row holds one channel record, with its samples together in the SamplePoints blob and
// SessionNumber naming the session it belongs to.
const std::vector<DaoColumnDef> kChannelData = {
    {"SessionNumber", DaoFieldKind::Long, 0},
    {"ChannelNumber", DaoFieldKind::Long, 0},
    {"ChannelName", DaoFieldKind::Text, 255},
    {"ChannelType", DaoFieldKind::Long, 0},
    {"StartTime", DaoFieldKind::DateTime, 0},
    {"OffsetTime", DaoFieldKind::Double, 0},
    {"RecordDuration", DaoFieldKind::Double, 0},
    {"SampleMultiplier", DaoFieldKind::Double, 0},
    {"NumberOfSamples", DaoFieldKind::Long, 0},
    {"SamplePoints", DaoFieldKind::Binary, 0x800000},
    {"ChannelInfo", DaoFieldKind::Text, 255},
    {"TraceColor", DaoFieldKind::Long, 0},
    {"ChannelUnits", DaoFieldKind::Text, 255},
    {"ChannelCode", DaoFieldKind::Long, 0},
    {"ChannelModifier", DaoFieldKind::Long, 0},
    {"SampleSize", DaoFieldKind::Long, 0},
};

// CreateTemplate makes this table but puts no rows in it.
const std::vector<DaoColumnDef> kDataTypes = {
    {"ID", DaoFieldKind::Long, 0},
    {"DisplayName", DaoFieldKind::Text, 255},
    {"TypeNumber", DaoFieldKind::Long, 0},
    {"CodeNumber", DaoFieldKind::Long, 0},
    {"ModNumber", DaoFieldKind::Long, 0},
};

// Table and column names come from our schema; they are still checked before they go
// into a statement, since a recordset's SQL can be handed in.
bool IsPlainName(const QString &name)
{
    // Accepts 1 to 64 characters, each an ASCII letter, a digit or an underscore. The test against
    // 128 is needed because isLetterOrNumber also accepts letters of other scripts.
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (QChar c : name) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_'))
            return false;
    }
    return true;
}

// Adds quotes without escaping any inside the name, so names from outside have to pass IsPlainName
// first. Quoting also lets a name that is an SQL keyword be used.
QString Quoted(const QString &name) { return QLatin1Char('"') + name + QLatin1Char('"'); }

QString SqlType(DaoFieldKind kind)
{
    // Dates are stored as plain doubles, hence REAL for DateTime as well as Double. The return
    // after the switch serves a value outside the enumeration.
    switch (kind) {
    case DaoFieldKind::Long: return QStringLiteral("INTEGER");
    case DaoFieldKind::DateTime: return QStringLiteral("REAL");
    case DaoFieldKind::Double: return QStringLiteral("REAL");
    case DaoFieldKind::Text: return QStringLiteral("TEXT");
    case DaoFieldKind::Binary: return QStringLiteral("BLOB");
    }
    return QStringLiteral("TEXT");
}

QString CreateStatement(const QString &table, const std::vector<DaoColumnDef> &columns)
{
    QStringList parts;
    for (const DaoColumnDef &c : columns)
        parts << Quoted(QString::fromLatin1(c.name)) + QLatin1Char(' ') + SqlType(c.kind);
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(Quoted(table), parts.join(QStringLiteral(", ")));
}

// Recordsets may name a column as [Name]; the brackets go only when both are there, so "[Name]"
// becomes "Name" and "[Name" stays as it is.
QString StripBrackets(const char *column)
{
    QString name = QString::fromLatin1(column);
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    return name;
}

QString ErrorText(const QSqlQuery &query) { return query.lastError().text(); }

// The next loaded value, or an invalid one when the row had fewer columns.
QVariant NextValue(CDaoFieldExchange *fx)
{
    if (fx->next < fx->values.size())
        return fx->values[fx->next++];
    ++fx->next;
    return QVariant();
}

// Common switch of the DFX functions. Fn is given explicitly as std::function, because three
// lambdas have three different types and could not be deduced as one. Describe records the column
// and leaves the member alone; the other modes run just one of the callbacks.
template <typename Fn>
void Exchange(CDaoFieldExchange *fx, const char *column, DaoFieldKind kind, int size, Fn load, Fn store, Fn setNull)
{
    switch (fx->GetOperation()) {
    case CDaoFieldExchange::Describe:
        fx->columns.push_back({StripBrackets(column), kind, size});
        break;
    case CDaoFieldExchange::Load: load(); break;
    case CDaoFieldExchange::Store: store(); break;
    case CDaoFieldExchange::SetNull: setNull(); break;
    }
}

} // namespace

const std::vector<DaoColumnDef> &SessionsTableColumns() { return kSessions; }
const std::vector<DaoColumnDef> &ChannelDataTableColumns() { return kChannelData; }
const std::vector<DaoColumnDef> &DataTypesTableColumns() { return kDataTypes; }

// ---- record exchange

void DFX_Long(CDaoFieldExchange *fx, const char *column, std::int32_t &value, int)
{
    using F = std::function<void()>;
    Exchange<F>(
        fx, column, DaoFieldKind::Long, 0,
        [&] {
            const QVariant v = NextValue(fx);
            bool ok = false;
            // A missing, null or non-numeric value loads as 0, so the member cannot tell it from a
            // stored 0.
            const qlonglong n = v.toLongLong(&ok);
            value = ok ? std::int32_t(n) : 0;
        },
        [&] { fx->values.push_back(QVariant(qlonglong(value))); }, [&] { value = 0; });
}

void DFX_DateTime(CDaoFieldExchange *fx, const char *column, COleDateTime &value, int)
{
    using F = std::function<void()>;
    Exchange<F>(
        fx, column, DaoFieldKind::DateTime, 0,
        [&] {
            const QVariant v = NextValue(fx);
            bool ok = false;
            // SQL NULL may arrive as a null variant that still has a type and converts to 0
            // successfully. Testing isNull first leaves ok false, so the member becomes a null
            // date rather than date 0.
            const double d = v.isNull() ? 0.0 : v.toDouble(&ok);
            value = ok ? COleDateTime(d) : COleDateTime(0.0, COleDateTime::null);
        },
        [&] {
            // A date that is not valid is stored as a null variant of type double, which is bound
            // as SQL NULL. Loading turns it into a null date again.
            fx->values.push_back(value.GetStatus() == COleDateTime::valid ? QVariant(value.m_dt)
                                                                           : QVariant(QMetaType(QMetaType::Double)));
        },
        [&] { value = COleDateTime(0.0, COleDateTime::null); });
}

void DFX_Double(CDaoFieldExchange *fx, const char *column, double &value, int)
{
    using F = std::function<void()>;
    Exchange<F>(
        fx, column, DaoFieldKind::Double, 0,
        [&] {
            bool ok = false;
            const double d = NextValue(fx).toDouble(&ok);
            value = ok ? d : 0.0;
        },
        [&] { fx->values.push_back(QVariant(value)); }, [&] { value = 0.0; });
}

void DFX_Text(CDaoFieldExchange *fx, const char *column, QString &value, int size, int)
{
    using F = std::function<void()>;
    // size only goes into the column description; a longer text is stored whole.
    Exchange<F>(
        fx, column, DaoFieldKind::Text, size, [&] { value = NextValue(fx).toString(); },
        [&] { fx->values.push_back(QVariant(value)); }, [&] { value.clear(); });
}

void DFX_Binary(CDaoFieldExchange *fx, const char *column, QByteArray &value, int size, int)
{
    using F = std::function<void()>;
    Exchange<F>(
        fx, column, DaoFieldKind::Binary, size, [&] { value = NextValue(fx).toByteArray(); },
        [&] { fx->values.push_back(QVariant(value)); }, [&] { value.clear(); });
}

// ---- database

CDaoDatabase::CDaoDatabase() = default;

CDaoDatabase::~CDaoDatabase() { Close(); }

void CDaoDatabase::Open(const QString &path, bool exclusive, bool readOnly)
{
    // Closing first means that a failed Open leaves the object closed, not on its former file.
    Close();
    // Checked beforehand because SQLite by default creates a missing file when it opens it, and a
    // mistyped path would yield an empty database.
    if (!QFileInfo(path).isFile())
        throw CDaoException(QStringLiteral("No se encuentra el archivo '%1'.").arg(path));
    m_connection = QStringLiteral("tsr_dao_%1").arg(g_connectionSerial.fetchAndAddRelaxed(1));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(path);
        QStringList options;
        if (readOnly)
            options << QStringLiteral("QSQLITE_OPEN_READONLY");
        // Makes a statement wait up to 5000 ms for another connection's lock before it fails as
        // busy.
        options << QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000");
        db.setConnectOptions(options.join(QLatin1Char(';')));
        bool ok = db.open();
        QString error = db.lastError().text();
        if (ok) {
            // The engine opens anything; a file that is not a database fails on first read.
            QSqlQuery check(db);
            ok = check.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
            if (!ok)
                error = ErrorText(check);
            // The lock query lives in a block of its own, as check does, so that both are gone
            // before the connection is removed below.
            if (ok && exclusive) {
                QSqlQuery lock(db);
                ok = lock.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE"));
                if (!ok)
                    error = ErrorText(lock);
            }
        }
        // The order matters: Qt expects no handle or query to be using a connection when it is
        // removed. db is therefore closed and replaced by an empty handle first. The error text
        // was copied earlier and outlives this.
        if (!ok) {
            db.close();
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connection);
            m_connection.clear();
            throw CDaoException(error);
        }
    }
    // Set only after everything has succeeded, so m_open implies a connection that has answered a
    // query.
    m_path = path;
    m_readOnly = readOnly;
    m_open = true;
}

void CDaoDatabase::Close()
{
    // The connection name tells whether there is anything to close, which makes repeated calls
    // harmless and lets Open and the destructor call this freely.
    if (m_connection.isEmpty())
        return;
    {
        // The inner block destroys this handle before removeDatabase, which would otherwise find
        // the connection still in use. Passing false keeps Qt from opening it again just to close
        // it.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
    m_open = false;
    // Closing without a commit drops what the transaction held.
    m_inTransaction = false;
}

void CDaoDatabase::BeginTrans()
{
    if (!m_open)
        throw CDaoException(QStringLiteral("la base de datos no está abierta"));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // Transactions do not nest: a second BeginTrans throws before it reaches the engine.
    if (m_inTransaction || !db.transaction())
        throw CDaoException(db.lastError().text());
    m_inTransaction = true;
}

void CDaoDatabase::CommitTrans()
{
    if (!m_open || !m_inTransaction)
        throw CDaoException(QStringLiteral("no hay transacción abierta"));
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // When the commit fails, m_inTransaction stays set, so the caller can still end the
    // transaction with Rollback.
    if (!db.commit())
        throw CDaoException(db.lastError().text());
    m_inTransaction = false;
}

void CDaoDatabase::Rollback()
{
    // Without an open transaction this does nothing, so error paths may call it unconditionally;
    // CommitTrans throws in the same situation.
    if (!m_open || !m_inTransaction)
        return;
    // Cleared before the attempt, so the object counts the transaction as over even when the
    // rollback throws.
    m_inTransaction = false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.rollback())
        throw CDaoException(db.lastError().text());
}

bool CDaoDatabase::CreateTemplate(const QString &path, bool withDataTypes, QString *error)
{
    // An existing file is never touched. The removal at the end relies on this: whatever lies at
    // path by then was made during this call.
    if (QFileInfo::exists(path)) {
        if (error)
            *error = QStringLiteral("the file exists");
        return false;
    }
    // A temporary connection used only here; the caller still has to open the new file through
    // CDaoDatabase.
    const QString connection = QStringLiteral("tsr_dao_new_%1").arg(g_connectionSerial.fetchAndAddRelaxed(1));
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        ok = db.open();
        QString failure = db.lastError().text();
        if (ok) {
            QSqlQuery q(db);
            const QStringList statements = {
                CreateStatement(QStringLiteral("Sessions"), kSessions),
                CreateStatement(QStringLiteral("ChannelData"), kChannelData),
                CreateStatement(QStringLiteral("DataTypes"), kDataTypes),
                QStringLiteral("CREATE TABLE \"RevIndex\" (\"Name\" TEXT)"),
            };
            // SQLite can roll back table creation, so one transaction around everything yields
            // either the whole schema or none of it.
            ok = db.transaction();
            for (const QString &s : statements) {
                // After the first failure ok is false and the remaining statements are skipped,
                // which keeps the first error text.
                if (ok && !q.exec(s)) {
                    ok = false;
                    failure = ErrorText(q);
                }
            }
            // withDataTypes only adds a RevIndex row that names the DataTypes table; the table
            // itself is made in either case.
            if (ok && withDataTypes) {
                q.prepare(QStringLiteral("INSERT INTO \"RevIndex\" (\"Name\") VALUES (?)"));
                q.addBindValue(QStringLiteral("DataTypes"));
                if (!q.exec()) {
                    ok = false;
                    failure = ErrorText(q);
                }
            }
            // The comma expression rolls back and then yields false, so ok remains false after an
            // earlier failure and otherwise tells whether the commit worked.
            ok = ok ? db.commit() : (db.rollback(), false);
        }
        if (!ok && error)
            *error = failure;
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    // Comes after the connection is gone, because an open file cannot be deleted on every
    // platform.
    if (!ok)
        QFile::remove(path);
    return ok;
}

// ---- table definition

void CDaoTableDef::Open(const QString &name)
{
    // Reset first, so that a failed Open leaves the definition closed even if it was open on
    // another table.
    m_open = false;
    if (!m_pDatabase || !m_pDatabase->IsOpen())
        throw CDaoException(QStringLiteral("la base de datos no está abierta"));
    // Both "Sessions" and "[Sessions]" are accepted, with blanks around them; the name is kept
    // without brackets.
    QString plain = name.trimmed();
    if (plain.startsWith(QLatin1Char('[')) && plain.endsWith(QLatin1Char(']')))
        plain = plain.mid(1, plain.size() - 2);
    if (!IsPlainName(plain))
        throw CDaoException(QStringLiteral("tabla no válida: %1").arg(name));
    QSqlQuery q(QSqlDatabase::database(m_pDatabase->ConnectionName(), false));
    // The name is compared as text and so has to match in case, although SQLite itself ignores
    // case in table names.
    q.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(plain);
    if (!q.exec() || !q.next())
        throw CDaoException(ErrorText(q));
    if (q.value(0).toInt() == 0)
        throw CDaoException(QStringLiteral("no existe la tabla %1").arg(plain));
    m_name = plain;
    m_open = true;
}

// ---- recordset

CDaoRecordset::CDaoRecordset(CDaoDatabase *database) : m_pDatabase(database) {}

CDaoRecordset::~CDaoRecordset()
{
    // Only a database that Open created for this recordset is deleted; one passed in or taken from
    // a table definition belongs to the caller.
    Close();
    if (m_ownsDatabase)
        delete m_pDatabase;
}

// A derived recordset overrides these three to name its file, its table and its fields. With the
// empty DoFieldExchange there are no columns, and LoadCurrent then returns without reading.
QString CDaoRecordset::GetDefaultDBName() { return QString(); }
QString CDaoRecordset::GetDefaultSQL() { return QString(); }
void CDaoRecordset::DoFieldExchange(CDaoFieldExchange *) {}

// Each use goes through this check because the database can be closed while the recordset is still
// open.
CDaoDatabase &CDaoRecordset::Db()
{
    if (!m_pDatabase || !m_pDatabase->IsOpen())
        throw CDaoException(QStringLiteral("la base de datos no está abierta"));
    return *m_pDatabase;
}

void CDaoRecordset::RequireOpen() const
{
    if (!m_isOpen)
        throw CDaoException(QStringLiteral("el conjunto de registros no está abierto"));
}

// Only a bare table name, bracketed or not, is understood. A full statement such as "SELECT * FROM
// Sessions" contains blanks and gives an empty result, which Open turns into an error.
// GetFieldValue uses the same check for column names.
QString CDaoRecordset::TableFromSql(const QString &sql)
{
    QString name = sql.trimmed();
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    return IsPlainName(name) ? name : QString();
}

std::vector<CDaoFieldExchange::Column> CDaoRecordset::DescribeColumns()
{
    // Runs the derived class's exchange without touching its members. The resulting order is the
    // one in which LoadCurrent selects and Update binds.
    CDaoFieldExchange fx(CDaoFieldExchange::Describe);
    DoFieldExchange(&fx);
    for (const auto &c : fx.columns) {
        if (!IsPlainName(c.name))
            throw CDaoException(QStringLiteral("nombre de columna no válido: %1").arg(c.name));
    }
    return fx.columns;
}

// Neither integer argument has any effect. An empty sql means the default of the derived class.
// Failures come back as false with the text in m_lastError, not as an exception.
bool CDaoRecordset::Open(int, const QString &sql, int)
{
    Close();
    m_lastError.clear();
    try {
        // A database created here stays with the recordset after Close or a failed Open and is
        // used again by the next Open.
        if (!m_pDatabase) {
            m_pDatabase = new CDaoDatabase;
            m_ownsDatabase = true;
        }
        if (!m_pDatabase->IsOpen())
            m_pDatabase->Open(GetDefaultDBName());
        m_table = TableFromSql(sql.isEmpty() ? GetDefaultSQL() : sql);
        if (m_table.isEmpty())
            throw CDaoException(QStringLiteral("tabla no válida: %1").arg(sql.isEmpty() ? GetDefaultSQL() : sql));
        m_columns = DescribeColumns();
        m_isOpen = true;
        LoadKeys();
        m_pos = 0;
        // An empty table starts at BOF and EOF together; otherwise the first row is current and
        // its values are loaded at once.
        m_bof = m_keys.empty();
        LoadCurrent();
    } catch (const CDaoException &e) {
        m_lastError = e.Message();
        m_isOpen = false;
        m_keys.clear();
        return false;
    }
    return true;
}

bool CDaoRecordset::Open(CDaoTableDef *table, int openType, int options)
{
    if (!table || !table->IsOpen()) {
        m_lastError = QStringLiteral("la definición de tabla no está abierta");
        return false;
    }
    // An owned database is deleted before its pointer is replaced, or it would leak. If the table
    // definition uses that very database, it is kept and remains owned.
    if (m_ownsDatabase && m_pDatabase != table->m_pDatabase) {
        delete m_pDatabase;
        m_ownsDatabase = false;
    }
    m_pDatabase = table->m_pDatabase;
    return Open(openType, table->GetName(), options);
}

void CDaoRecordset::Close()
{
    // Leaves the database open and the member values as they were; only the key list, the position
    // and a pending edit are dropped.
    m_isOpen = false;
    m_keys.clear();
    m_pos = 0;
    m_editMode = dbEditNone;
}

void CDaoRecordset::LoadKeys()
{
    // The rowids are a snapshot: rows that others add later do not show until Requery. Ordering by
    // rowid agrees with Update, which appends a new key at the end, since SQLite normally gives a
    // new row a rowid above the largest one.
    QSqlQuery q(QSqlDatabase::database(Db().ConnectionName(), false));
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT rowid FROM %1 ORDER BY rowid").arg(Quoted(m_table))))
        throw CDaoException(ErrorText(q));
    m_keys.clear();
    while (q.next())
        m_keys.push_back(q.value(0).toLongLong());
}

void CDaoRecordset::LoadCurrent()
{
    // Past the end nothing is loaded, so the members keep the values of the last row read. Callers
    // have to test IsEOF before using them.
    if (m_pos < 0 || m_pos >= qsizetype(m_keys.size()))
        return;
    QStringList names;
    for (const auto &c : m_columns)
        names << Quoted(c.name);
    QSqlQuery q(QSqlDatabase::database(Db().ConnectionName(), false));
    q.setForwardOnly(true);
    if (names.isEmpty())
        return;
    q.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?").arg(names.join(QStringLiteral(", ")), Quoted(m_table)));
    q.addBindValue(m_keys[size_t(m_pos)]);
    if (!q.exec())
        throw CDaoException(ErrorText(q));
    CDaoFieldExchange fx(CDaoFieldExchange::Load);
    // If the row has been deleted elsewhere since LoadKeys, values stays empty and the DFX
    // functions fall back to 0, empty or null for every member.
    if (q.next()) {
        for (int i = 0; i < int(m_columns.size()); ++i)
            fx.values.push_back(q.value(i));
    }
    DoFieldExchange(&fx);
}

// A closed recordset reports EOF and BOF alike, so a loop that tests either does not start.
bool CDaoRecordset::IsEOF() const { return !m_isOpen || m_pos >= qsizetype(m_keys.size()); }
bool CDaoRecordset::IsBOF() const { return !m_isOpen || m_keys.empty() || m_bof; }

long CDaoRecordset::GetRecordCount() const { return m_isOpen ? long(m_keys.size()) : 0; }

void CDaoRecordset::MoveFirst()
{
    RequireOpen();
    if (m_keys.empty())
        throw CDaoException(QStringLiteral("no hay registro actual"));
    // Moving resets the edit mode, so a pending AddNew or Edit without Update is discarded and
    // LoadCurrent overwrites the changed members.
    m_pos = 0;
    m_bof = false;
    m_editMode = dbEditNone;
    LoadCurrent();
}

void CDaoRecordset::MoveNext()
{
    RequireOpen();
    // One step past the last row is allowed and gives EOF; the next one throws. With 3 rows the
    // position may go from 2 to 3 but no further.
    if (IsEOF())
        throw CDaoException(QStringLiteral("no hay registro actual"));
    ++m_pos;
    m_bof = false;
    m_editMode = dbEditNone;
    LoadCurrent();
}

void CDaoRecordset::MovePrev()
{
    RequireOpen();
    // On the first row, or in an empty set, BOF is marked and the call throws with the position
    // still 0. From EOF the step leads to the last row: with 3 rows, from 3 to 2.
    if (m_pos <= 0) {
        m_bof = true;
        m_pos = 0;
        throw CDaoException(QStringLiteral("no hay registro actual"));
    }
    --m_pos;
    m_editMode = dbEditNone;
    LoadCurrent();
}

void CDaoRecordset::MoveLast()
{
    RequireOpen();
    if (m_keys.empty())
        throw CDaoException(QStringLiteral("no hay registro actual"));
    // The cast to a signed type comes before the subtraction, in line with m_pos, which is
    // compared as a signed number throughout.
    m_pos = qsizetype(m_keys.size()) - 1;
    m_bof = false;
    m_editMode = dbEditNone;
    LoadCurrent();
}

bool CDaoRecordset::CanUpdate() const { return m_isOpen && m_pDatabase && m_pDatabase->IsOpen() && !m_pDatabase->IsReadOnly(); }

QVariant CDaoRecordset::GetFieldValue(const QString &column)
{
    // Reads the database afresh, not the members, so changes not yet written by Update do not
    // show. The column need not be one that DoFieldExchange lists.
    RequireOpen();
    if (IsEOF())
        throw CDaoException(QStringLiteral("no hay registro actual"));
    const QString name = TableFromSql(column);
    if (name.isEmpty())
        throw CDaoException(QStringLiteral("nombre de columna no válido: %1").arg(column));
    QSqlQuery q(QSqlDatabase::database(Db().ConnectionName(), false));
    q.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?").arg(Quoted(name), Quoted(m_table)));
    q.addBindValue(m_keys[size_t(m_pos)]);
    if (!q.exec() || !q.next())
        throw CDaoException(ErrorText(q));
    return q.value(0);
}

void CDaoRecordset::AddNew()
{
    RequireOpen();
    if (!CanUpdate())
        throw CDaoException(QStringLiteral("la base de datos es de sólo lectura"));
    // Clears the derived class's members, so that a field the caller does not set is stored as 0,
    // empty or null instead of repeating the current row. Nothing is written before Update.
    CDaoFieldExchange fx(CDaoFieldExchange::SetNull);
    DoFieldExchange(&fx);
    m_editMode = dbEditAdd;
}

void CDaoRecordset::Edit()
{
    RequireOpen();
    if (!CanUpdate())
        throw CDaoException(QStringLiteral("la base de datos es de sólo lectura"));
    if (IsEOF())
        throw CDaoException(QStringLiteral("no hay registro actual"));
    // Only marks the mode; the members already hold the current row. Update then writes all listed
    // columns, changed or not.
    m_editMode = dbEditInProgress;
}

void CDaoRecordset::Update()
{
    RequireOpen();
    if (m_editMode == dbEditNone)
        throw CDaoException(QStringLiteral("Update sin AddNew ni Edit"));
    // Collects the members in the order of m_columns, so that value i goes with name i in either
    // statement below.
    CDaoFieldExchange fx(CDaoFieldExchange::Store);
    DoFieldExchange(&fx);
    QSqlDatabase db = QSqlDatabase::database(Db().ConnectionName(), false);
    QSqlQuery q(db);
    QStringList names;
    for (const auto &c : m_columns)
        names << Quoted(c.name);
    if (m_editMode == dbEditAdd) {
        QStringList marks;
        for (qsizetype i = 0; i < names.size(); ++i)
            marks << QStringLiteral("?");
        q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(Quoted(m_table), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
    } else {
        QStringList sets;
        for (const QString &n : names)
            sets << n + QStringLiteral(" = ?");
        q.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(Quoted(m_table), sets.join(QStringLiteral(", "))));
    }
    // The placeholders are filled by position. For an update the rowid has to be bound last, since
    // its mark stands in the WHERE clause after all the columns.
    for (const QVariant &v : fx.values)
        q.addBindValue(v);
    if (m_editMode == dbEditInProgress)
        q.addBindValue(m_keys[size_t(m_pos)]);
    // A failed statement throws with the edit mode still set, so the caller can correct the
    // members and call Update again.
    if (!q.exec())
        throw CDaoException(ErrorText(q));
    if (m_editMode == dbEditAdd) {
        // The new row joins the dynaset; the current row stays where it was.
        m_keys.push_back(q.lastInsertId().toLongLong());
        if (m_keys.size() == 1)
            m_pos = 0;
    }
    m_editMode = dbEditNone;
    // Reloads the row at m_pos, because after AddNew the members hold the values of the inserted
    // row.
    LoadCurrent();
}

void CDaoRecordset::Delete()
{
    RequireOpen();
    if (!CanUpdate())
        throw CDaoException(QStringLiteral("la base de datos es de sólo lectura"));
    if (IsEOF())
        throw CDaoException(QStringLiteral("no hay registro actual"));
    QSqlQuery q(QSqlDatabase::database(Db().ConnectionName(), false));
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(Quoted(m_table)));
    q.addBindValue(m_keys[size_t(m_pos)]);
    // The key is dropped only once the statement has succeeded, so after a failure the key list
    // still includes the row.
    if (!q.exec())
        throw CDaoException(ErrorText(q));
    m_keys.erase(m_keys.begin() + m_pos);
    m_editMode = dbEditNone;
}

void CDaoRecordset::Requery()
{
    RequireOpen();
    // Takes a new snapshot of the same table with the columns found by Open, and goes back to the
    // first row; a pending edit is lost.
    LoadKeys();
    m_pos = 0;
    m_bof = m_keys.empty();
    m_editMode = dbEditNone;
    LoadCurrent();
}
