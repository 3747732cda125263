#pragma once
#include "data/OleDateTime.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <stdexcept>
#include <vector>

// The suite's session database on SQLite (Qt SQL, driver QSQLITE), with the small part of
// the DAO classes the program uses: a database object, dynaset recordsets over one table
// with record exchange into member fields, AddNew/Edit/Update/Delete/Requery and moves.
// Every statement takes its values as bound parameters; table and column names come only
// from the program's own schema below.

// An error of the database engine.
class CDaoException : public std::runtime_error
{
public:
    explicit CDaoException(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &Message() const { return m_message; }

private:
    QString m_message;
};

enum class DaoFieldKind { Long, DateTime, Double, Text, Binary };

struct DaoColumnDef
{
    const char *name;    // without brackets
    DaoFieldKind kind;
    int size;            // text length or binary size the binding reserves; 0 for numbers
};

// The tables of the suite's session database, columns in record-exchange order.
const std::vector<DaoColumnDef> &SessionsTableColumns();      // [Sessions], 32 columns
const std::vector<DaoColumnDef> &ChannelDataTableColumns();   // [ChannelData], 16 columns
const std::vector<DaoColumnDef> &DataTypesTableColumns();     // [DataTypes], 5 columns

class CDaoDatabase
{
public:
    CDaoDatabase();
    ~CDaoDatabase();
    CDaoDatabase(const CDaoDatabase &) = delete;
    CDaoDatabase &operator=(const CDaoDatabase &) = delete;

    // Opens an existing database file (a missing file is an error, as with the engine).
    // Exclusive keeps other connections out while it is open.
    void Open(const QString &path, bool exclusive = false, bool readOnly = false);
    void Close();
    bool IsOpen() const { return m_open; }
    bool IsReadOnly() const { return m_readOnly; }
    QString GetName() const { return m_path; }
    QString ConnectionName() const { return m_connection; }

    // Writes an empty session database with the suite's tables to path (replacing
    // nothing: fails when the file exists). RevIndex lists "DataTypes" when withDataTypes.
    static bool CreateTemplate(const QString &path, bool withDataTypes = true, QString *error = nullptr);

    // One transaction over the open database: nothing written after BeginTrans reaches the
    // file before CommitTrans; Rollback drops it all. Throw CDaoException when refused.
    void BeginTrans();
    void CommitTrans();
    void Rollback();
    bool InTransaction() const { return m_inTransaction; }

private:
    QString m_connection;
    QString m_path;
    bool m_open = false;
    bool m_readOnly = false;
    bool m_inTransaction = false;
};

// A table of an open database, as the engine's table definitions are used: opened by name
// to check that it is there, then handed to a recordset.
class CDaoTableDef
{
public:
    explicit CDaoTableDef(CDaoDatabase *database) : m_pDatabase(database) {}
    // Throws CDaoException when the database is not open or has no such table.
    void Open(const QString &name);
    void Close() { m_open = false; }
    bool IsOpen() const { return m_open; }
    QString GetName() const { return m_name; }
    CDaoDatabase *m_pDatabase = nullptr;

private:
    QString m_name;
    bool m_open = false;
};

// Record exchange between a recordset's member fields and its current row.
class CDaoFieldExchange
{
public:
    enum FieldType { none = 0, outputColumn = 1, param = 2 };
    enum Operation { Describe, Load, Store, SetNull };

    explicit CDaoFieldExchange(Operation op) : m_op(op) {}
    void SetFieldType(FieldType type) { m_fieldType = type; }
    FieldType GetFieldType() const { return m_fieldType; }
    Operation GetOperation() const { return m_op; }

    // Used by the DFX_ functions.
    struct Column
    {
        QString name;
        DaoFieldKind kind;
        int size;
    };
    std::vector<Column> columns;     // Describe
    std::vector<QVariant> values;    // Load (input) and Store (output), in exchange order
    size_t next = 0;                 // Load: index of the next value

private:
    Operation m_op;
    FieldType m_fieldType = none;
};

constexpr int AFX_DAO_ENABLE_FIELD_CACHE = 1;

void DFX_Long(CDaoFieldExchange *fx, const char *column, std::int32_t &value, int options = AFX_DAO_ENABLE_FIELD_CACHE);
void DFX_DateTime(CDaoFieldExchange *fx, const char *column, COleDateTime &value, int options = AFX_DAO_ENABLE_FIELD_CACHE);
void DFX_Double(CDaoFieldExchange *fx, const char *column, double &value, int options = AFX_DAO_ENABLE_FIELD_CACHE);
void DFX_Text(CDaoFieldExchange *fx, const char *column, QString &value, int size = 255,
              int options = AFX_DAO_ENABLE_FIELD_CACHE);
void DFX_Binary(CDaoFieldExchange *fx, const char *column, QByteArray &value, int size = 255,
                int options = AFX_DAO_ENABLE_FIELD_CACHE);

constexpr int dbOpenTable = 1;
constexpr int dbOpenDynaset = 2;

// A dynaset over one table: the row ids are taken at Open and Requery; the current row is
// loaded into the member fields on every move.
class CDaoRecordset
{
public:
    enum EditMode { dbEditNone = 0, dbEditInProgress = 1, dbEditAdd = 2 };

    explicit CDaoRecordset(CDaoDatabase *database = nullptr);
    virtual ~CDaoRecordset();
    CDaoRecordset(const CDaoRecordset &) = delete;
    CDaoRecordset &operator=(const CDaoRecordset &) = delete;

    // Opens on the table named by sql ("[Table]" or a bare name; empty = GetDefaultSQL).
    // Without a database of its own, opens one on GetDefaultDBName. False, and closed,
    // when the table cannot be read.
    bool Open(int openType = -1, const QString &sql = QString(), int options = 0);
    // On an open table definition (its database becomes the recordset's).
    bool Open(CDaoTableDef *table, int openType = dbOpenTable, int options = 0);
    void Close();
    bool IsOpen() const { return m_isOpen; }
    QString LastError() const { return m_lastError; }

    bool IsEOF() const;
    bool IsBOF() const;
    long GetRecordCount() const;
    void MoveFirst();
    void MoveNext();
    void MovePrev();
    void MoveLast();
    bool CanUpdate() const;
    int GetEditMode() const { return m_editMode; }
    // A column of the current row, as stored.
    QVariant GetFieldValue(const QString &column);

    virtual void AddNew();
    virtual void Edit();
    virtual void Update();
    virtual void Delete();
    virtual void Requery();
    virtual QString GetDefaultDBName();
    virtual QString GetDefaultSQL();
    virtual void DoFieldExchange(CDaoFieldExchange *fx);

    int m_nFields = 0;
    int m_nDefaultType = dbOpenDynaset;
    CDaoDatabase *m_pDatabase = nullptr;

private:
    CDaoDatabase &Db();
    void RequireOpen() const;
    void LoadKeys();
    void LoadCurrent();
    std::vector<CDaoFieldExchange::Column> DescribeColumns();
    static QString TableFromSql(const QString &sql);

    bool m_ownsDatabase = false;
    bool m_isOpen = false;
    QString m_table;
    std::vector<CDaoFieldExchange::Column> m_columns;
    std::vector<qint64> m_keys;
    qsizetype m_pos = 0;
    bool m_bof = false;
    int m_editMode = dbEditNone;
    QString m_lastError;
};
