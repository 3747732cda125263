#pragma once
// The trend view's table of values: one row per data point of the shown session, with its
// date, its time and the value of every channel. Rows are never stored: the model makes a
// cell's text when it is asked for it, and the table asks only for the rows on screen, so a
// session of ten million points costs what one of a thousand does.

#include <QAbstractScrollArea>
#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <vector>

class CRecSession;
class QHeaderView;

class CTrendValueModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The loggers never record this many channels; columns beyond it get no text.
    static constexpr int kMaxValueColumns = 140;

    explicit CTrendValueModel(QObject *parent = nullptr);

    // The session whose points the cells show; null shows nothing. The row count stays until
    // SetPointCount changes it.
    void SetSession(const CRecSession *session) { m_pSession = session; }
    const CRecSession *Session() const { return m_pSession; }
    // The number of rows, changed without touching the rows that stay.
    void SetPointCount(int count);
    // Points of the session's first channel, 0 without channels.
    int GetNumPoints() const;

    // A rebuild of the channel columns: the columns that exist get new titles, missing ones
    // are appended, surplus ones are removed from the end.
    void BeginChannelColumns() { m_nValueColumns = 0; }
    void AddChannelColumn(const QString &name);
    void EndChannelColumns();
    int ChannelColumnCount() const { return m_nValueColumns; }

    // The text of a cell; empty for a row or column that has none.
    QString CellText(int row, int column) const;
    // The value of channel i at point row, as the value table shows it (unit included).
    QString ValueCellText(int row, int channel) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // Cell texts made so far, for tests and benchmarks.
    std::int64_t CellRequests() const { return m_cellRequests; }

    int m_nValueKind[kMaxValueColumns] = {};

private:
    const CRecSession *m_pSession = nullptr;
    int m_nRows = 0;
    int m_nValueColumns = 0;
    int m_nValueColumnsExisting = 0;
    std::vector<QString> m_titles;
    mutable std::int64_t m_cellRequests = 0;
};

// A plain grid over a table model that paints only the rows in sight: the vertical scroll bar
// counts rows, so nothing in it grows with the row count.
class CTrendValueTable : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit CTrendValueTable(QWidget *parent = nullptr);

    void SetModel(QAbstractItemModel *model);
    QAbstractItemModel *Model() const { return m_model; }
    QHeaderView *Header() const { return m_header; }

    int RowHeight() const;
    int FirstVisibleRow() const;
    // Rows that fit whole in the viewport (at least 1).
    int FullyVisibleRows() const;
    void EnsureRowVisible(int row);
    // Text painted in a cell at the last paint, for tests.
    QString PaintedText(int row, int column) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    void UpdateGeometries();

    QAbstractItemModel *m_model = nullptr;
    QHeaderView *m_header;
    struct PaintedCell
    {
        int row;
        int column;
        QString text;
    };
    std::vector<PaintedCell> m_painted;
};
