/*
 * Lets the user change a list of colours that the caller owns, through a grid with one button per
 * entry. The first show builds the rows from the caller's vector, each button starting with the
 * target's current value or, without a target, with the default. A pick changes only the button's
 * own colour; the targets are written together on OK, and Cancel leaves them as they were. Buttons
 * and entries are paired by index, so the vector must outlive the dialog and keep its order while
 * it is open.
 */
#include "app/TsxTraceColorsDlg.h"

#include "util/Drawing.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

QColor FromColorRef(quint32 c)
{
    return QColor(ColorRefRed(c), ColorRefGreen(c), ColorRefBlue(c));
}

QIcon SwatchIcon(quint32 c, int w = 28, int h = 14)
{
    QPixmap pixmap(w, h);
    pixmap.fill(FromColorRef(c));
    QPainter p(&pixmap);
    p.setPen(QColor(0x60, 0x60, 0x60));
    // A one pixel outline reaches one pixel past the rectangle's size, so w and h are reduced by
    // 1; otherwise the right and bottom edges would fall outside the pixmap.
    p.drawRect(0, 0, w - 1, h - 1);
    return QIcon(pixmap);
}

} // namespace

CColorPropertyButton::CColorPropertyButton(quint32 color, quint32 automaticColor, QWidget *parent)
    : QToolButton(parent), m_color(color), m_automatic(automaticColor)
{
    // A click opens the menu at once; the button has no action of its own.
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    auto *menu = new QMenu(this);
    auto *grid = new QWidget(menu);
    auto *layout = new QGridLayout(grid);
    layout->setSpacing(2);
    layout->setContentsMargins(4, 4, 4, 4);
    const std::vector<quint32> &palette = Palette();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        auto *cell = new QToolButton(grid);
        cell->setAutoRaise(true);
        cell->setIcon(SwatchIcon(palette[i], 16, 16));
        const quint32 c = palette[i];
        // Each cell captures its own copy of the colour. The menu is closed here because a click
        // on a widget inside a QWidgetAction does not close it.
        connect(cell, &QToolButton::clicked, this, [this, menu, c] {
            SetColor(c);
            menu->close();
        });
        // Fills row by row: with 8 columns, index 10 lands in row 1, column 2, and the 32 colours
        // make four rows.
        layout->addWidget(cell, int(i) / kColumns, int(i) % kColumns);
    }
    auto *action = new QWidgetAction(menu);
    action->setDefaultWidget(grid);
    menu->addAction(action);
    menu->addSeparator();
    menu->addAction(LoadResString(Str::k831_MasColores), this, &CColorPropertyButton::ChooseOtherColor);
    menu->addAction(SwatchIcon(m_automatic, 16, 16), LoadResString(Str::k832_Defecto), this,
                    &CColorPropertyButton::ChooseAutomatic);
    setMenu(menu);
    UpdateFace();
}

const std::vector<quint32> &CColorPropertyButton::Palette()
{
    static const std::vector<quint32> colors = {
        MakeColorRef(0, 0, 0),       MakeColorRef(128, 0, 0),     MakeColorRef(0, 128, 0),   MakeColorRef(128, 128, 0),
        MakeColorRef(0, 0, 128),     MakeColorRef(128, 0, 128),   MakeColorRef(0, 128, 128), MakeColorRef(192, 192, 192),
        MakeColorRef(128, 128, 128), MakeColorRef(255, 0, 0),     MakeColorRef(0, 255, 0),   MakeColorRef(255, 255, 0),
        MakeColorRef(0, 0, 255),     MakeColorRef(255, 0, 255),   MakeColorRef(0, 255, 255), MakeColorRef(255, 255, 255),
        MakeColorRef(255, 128, 0),   MakeColorRef(128, 64, 0),    MakeColorRef(0, 64, 128),  MakeColorRef(64, 0, 128),
        MakeColorRef(255, 128, 128), MakeColorRef(128, 255, 128), MakeColorRef(128, 128, 255), MakeColorRef(255, 255, 128),
        MakeColorRef(255, 192, 203), MakeColorRef(160, 82, 45),   MakeColorRef(46, 139, 87), MakeColorRef(70, 130, 180),
        MakeColorRef(218, 165, 32),  MakeColorRef(112, 128, 144), MakeColorRef(221, 160, 221), MakeColorRef(240, 230, 140),
    };
    return colors;
}

void CColorPropertyButton::SetColor(quint32 colorref)
{
    m_color = colorref;
    UpdateFace();
}

void CColorPropertyButton::ChooseOtherColor()
{
    // kAutomatic is a marker and not a colour to show, so the dialog opens on the default instead.
    const quint32 shown = m_color == kAutomatic ? m_automatic : m_color;
    const QColor chosen = QColorDialog::getColor(FromColorRef(shown), this, LoadResString(Str::k831_MasColores));
    // A cancelled dialog returns an invalid colour, and the present choice stays. Picking the
    // default's own value here still gives a fixed colour, not the automatic state.
    if (chosen.isValid())
        SetColor(MakeColorRef(chosen.red(), chosen.green(), chosen.blue()));
}

void CColorPropertyButton::UpdateFace()
{
    if (m_color == kAutomatic) {
        setIcon(SwatchIcon(m_automatic));
        setText(LoadResString(Str::k832_Defecto));
    } else {
        setIcon(SwatchIcon(m_color));
        // The text gives red, green and blue in that order, so MakeColorRef(255, 128, 0) reads
        // #FF8000.
        setText(FromColorRef(m_color).name(QColor::HexRgb).toUpper());
    }
}

CTsxTraceColorsDlg::CTsxTraceColorsDlg(std::vector<ColorChangeInfo> *colors, QWidget *parent)
    : QDialog(parent), m_grid(new QTreeWidget(this)), m_colors(colors)
{
    setObjectName(QStringLiteral("dialog323"));
    setWindowTitle(QStringLiteral("Colores de visualización"));
    auto *top = new QVBoxLayout(this);
    m_grid->setObjectName(QString::number(IDC_GRID));
    m_grid->setColumnCount(2);
    m_grid->setHeaderLabels({QString(), QString()});
    m_grid->setRootIsDecorated(false);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->header()->setStretchLastSection(true);
    m_grid->header()->setSectionsClickable(false);
    m_grid->setHeaderHidden(true);
    m_grid->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_grid->setMinimumSize(480, 260);
    top->addWidget(m_grid);
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("Aceptar"), this);
    ok->setObjectName(QStringLiteral("1"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancelar"), this);
    cancel->setObjectName(QStringLiteral("2"));
    cancel->setAutoDefault(false);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    top->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &CTsxTraceColorsDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool CTsxTraceColorsDlg::OnInitDialog()
{
    // Set ahead of the early return, so that an empty or null list also counts as initialised.
    m_initialised = true;
    const int gridWidth = m_grid->width();
    if (!m_colors || m_colors->empty())
        return true;
    for (const ColorChangeInfo &entry : *m_colors) {
        auto *item = new QTreeWidgetItem(m_grid);
        item->setText(0, entry.name);
        item->setToolTip(0, entry.name);
        // A target that already holds kAutomatic starts in the automatic state. The button is made
        // without a parent because setItemWidget hands it over to the grid.
        auto *property = new CColorPropertyButton(entry.target ? *entry.target : entry.defaultColor, entry.defaultColor);
        property->setToolTip(entry.name);
        m_grid->setItemWidget(item, 1, property);
        m_properties.push_back(property);
    }
    // The name column takes 80 percent: a grid 480 pixels wide gives it 384, and the stretched
    // last section fills the rest.
    m_grid->header()->resizeSection(0, gridWidth * 8 / 10);
    m_grid->update();
    return true;
}

void CTsxTraceColorsDlg::OnOK()
{
    if (m_colors) {
        // Bounded by both sizes, so a dialog accepted before its rows exist writes nothing.
        for (std::size_t i = 0; i < m_properties.size() && i < m_colors->size(); ++i) {
            ColorChangeInfo &entry = (*m_colors)[i];
            quint32 c = m_properties[i]->GetColor();
            // The automatic state is not passed on as such: the target receives the default's
            // value. An entry without a target is skipped.
            if (c == CColorPropertyButton::kAutomatic)
                c = entry.defaultColor;
            if (entry.target)
                *entry.target = c;
        }
    }
    done(QDialog::Accepted);
}

int CTsxTraceColorsDlg::DoModal()
{
    // exec blocks until OnOK or a rejection ends the dialog; any result other than Accepted, such
    // as Escape, comes back as IDCANCEL.
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

void CTsxTraceColorsDlg::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Show events can come more than once, and OnInitDialog appends rows without clearing old
    // ones, so the flag keeps them from being added twice.
    if (!m_initialised)
        OnInitDialog();
}

void CTsxTraceColorsDlg::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_F1) {
        OpenHelpContext(kHelpContext);
        event->accept();
        // F1 ends here. Other keys go on to QDialog, which handles Enter for the default button
        // and Escape for cancelling.
        return;
    }
    QDialog::keyPressEvent(event);
}
