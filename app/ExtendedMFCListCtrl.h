#pragma once
// The views' richer list: coloured swatches per row or per column group, bold cells, a choice of
// which cells show the selection, and a mouse multi-selection of its own. Prints like
// CExtendedListCtrl.

#include "app/ListCtrl.h"

#include <QPoint>
#include <QtGlobal>

#include <cstdint>
#include <vector>

class CExtendedMFCListCtrl : public CPrintableListCtrl
{
    Q_OBJECT
public:
    explicit CExtendedMFCListCtrl(QWidget *parent = nullptr);

    // Prints one page (1-based). With one column block, columns 0 to lastColumn, or all when
    // lastColumn is below 1. Returns the y below the rows, 0 when nothing of the table is there.
    virtual int PrintPage(QPainter &painter, unsigned page, int lastColumn);
    void PrintHeader(QPainter &painter, int y, unsigned firstColumn, unsigned lastColumn) override;
    void PrintRow(QPainter &painter, int row, int y, unsigned firstColumn, unsigned lastColumn) override;
    // A printed cell of a shaded column gets the list's background colour.
    virtual bool IsShadedColumn(int column) const;

    void SetCellBold(int row, int column, std::uint8_t flag);
    bool IsCellBold(int row, int column) const;

    // Whether a selected cell of this column shows the selection.
    bool ShowsSelection(int column) const;
    // The swatch colour a cell shows instead of its text, when it is a swatch cell.
    bool SwatchColor(int row, int column, quint32 *colorref) const;

    // Swatch colours (COLORREF): per row (swatch column mode) or per column group (colour
    // column mode).
    quint32 m_rowColors[4] = {0, 0, 0, 0};
    bool m_bShowSwatches = true;
    std::vector<std::vector<std::uint8_t>> m_boldCells;
    bool m_bSwatchColumn = false;   // column 1 of row r shows m_rowColors[r]
    bool m_bColorColumns = false;   // columns 2, 5, 8, 11 show m_rowColors[0..3]
    int m_nHighlight = 2;           // 0 no cell, 1 column 0 only, 2 every cell shows the selection
    bool m_bMouseSelect = true;

    int AnchorRow() const { return m_anchor; }

signals:
    // The mouse changed the selection; the owner was asked to repaint.
    void mouseSelectionChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    // The row whose rectangle holds y: strictly inside when strict, else edges included.
    int RowAtY(int y, bool strict) const;
    void MarkRow(int row);
    void NotifyOwner();

    bool m_selectionChanged = false;
    int m_anchor = 0;
    QPoint m_downPoint;
};
