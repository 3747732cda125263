/*
 * Checks which commands the main frame enables and where each one runs, in two layers. The rule
 * tests fill FrameProgramState values by hand and ask the rule functions directly, with no window.
 * The fixture tests build a CMainFrame over a CTsxDoc, change the document or the tree selection,
 * refresh the actions with UpdateCommandStates, and then read or trigger them. A recording view
 * fills the slots other than the directory, so a test can see what reached it. The poll timer is
 * stopped, so the refresh before each reading is the test's own job.
 */
#include "TestSupport.h"

#include "app/DataTreeView.h"
#include "app/DisplayDataView.h"
#include "app/FrameCommandRules.h"
#include "app/MainFrame.h"
#include "app/ModMFCToolBar.h"
#include "app/ReportCommands.h"
#include "app/TsxDoc.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "data/InstConfig.h"
#include "data/RecSession.h"
#include "res/FrameResources.h"
#include "util/AppProfile.h"
#include "util/ResString.h"

#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

#include <memory>
#include <optional>

namespace {

using S = FrameProgramState;

// ---------------------------------------------------------------------------------------------
// The rule table over program states.

// What every state enables whatever it is.
const QSet<int> kAlways = {57601, 57607, 57609, 57606, 57616, 57617, 57618, 57619, 57665, 144, 57634,
                           126,   151,   158,   175,   160,   57667, 161,   162,   57664, 57635, 57637,
                           57643, 57670, 57669, 57680, 57681};

S Nothing() { return S{}; }
// Only both flags together enable 57603 in the table below. The other session commands need just
// the selection, so the two flags can be varied without touching them.
S Session(bool ownFile, bool modified)
{
    S s;
    s.sessionSelected = true;
    s.sessionOwnFile = ownFile;
    s.sessionModified = modified;
    return s;
}
// A selected instrument: its link, connection state, recording state, start, memory.
S Instrument(bool protocol, bool open, int state, int recording, bool startLater, bool memory)
{
    S s;
    s.instrumentSelected = true;
    s.instrumentFound = true;
    s.hasProtocol = protocol;
    s.linkOpen = open;
    s.connectionState = state;
    s.recordingState = recording;
    // Derived, so that a row cannot contradict itself: 1 gives true, while 0 and 2 give false. The
    // table pairs 2 with startLater, a start that is set but not yet running.
    s.recording = recording == 1;
    s.startLater = startLater;
    s.memoryUsed = memory;
    return s;
}
// Takes the state by value, so it lays a view over a copy of any other state and leaves the
// caller's one as it was.
S Shown(ViewSlot slot, S s = {})
{
    s.viewShown = true;
    s.shownView = slot;
    return s;
}

// One row of the table. The enabled set is exact: an id found neither here nor in kAlways must be
// disabled in that state. A new rule that holds in every state therefore belongs in kAlways, or
// each row fails.
struct RuleCase
{
    const char *name;
    S state;
    QSet<int> enabled;             // beyond kAlways
    // The default suits rows with neither a running recording nor a pending start; the rows that
    // have one give their own text.
    unsigned recordingText = Str::k2390_IniciarRegistro;
};

// Evaluates every rule against every row, so a rule that enables too much fails just like one that
// enables too little.
TEST(FrameCommandRulesTest, EveryCommandFollowsItsRuleOverTheProgramStates)
{
    S checked = Shown(ViewSlot::OpenSessions);
    // Checked boxes without a selected session are enough for the report and export commands, but
    // not for 172, 57604 or 146, which need the selection.
    checked.checkedSessions = 2;
    S rowSelected = Shown(ViewSlot::RecordedSessions, Instrument(true, true, 1, 0, false, true));
    rowSelected.rowSelected = true;
    // Differs from the row above in a single flag, so the one difference between their expected
    // sets, 154, can only come from the row selection.
    S rowNotSelected = rowSelected;
    rowNotSelected.rowSelected = false;
    S zoomIn = Shown(ViewSlot::Trend);
    // The index is the command id minus 163: entry 2 stands for 165, and entries 0 and 4 further
    // down for 163 and 167.
    zoomIn.zoomEnabled[2] = true;
    S zoomTool = Shown(ViewSlot::Trend);
    zoomTool.zoomEnabled[0] = true;
    zoomTool.zoomEnabled[4] = true;
    // Keeps entry 2 set but hides the view: a zoom flag must count for nothing while no view is
    // shown.
    S zoomHidden = zoomIn;
    zoomHidden.viewShown = false;
    // Each direction enables two commands, one in the menu and one reached by keys: 170 and 173
    // for back, 171 and 174 for forward.
    S history;
    history.canGoBack = true;
    S historyAhead;
    historyAhead.canGoForward = true;
    // instrumentFound stays false here, which separates the commands that need only a selection
    // (149, 157) from those that need the entry itself (150).
    S noEntry;
    noEntry.instrumentSelected = true;   // the selected id no longer in the document

    // Neighbouring rows differ in little, so each condition can be read from the difference. A
    // closed link offers 150, an open one 152. Connection states 0 and 1 add 153 and 155, state 2
    // does not. 1042 needs used memory and an open or closed link alike, but goes away while
    // recording is 1; 148 goes away both during a recording and before a pending start.
    const RuleCase cases[] = {
        {"nothing selected", Nothing(), {154}},
        // The suite report is there with a session to report, whether or not the suite's
        // program is set: without one it says what to set and where.
        {"session from a foreign file, modified", Session(false, true), {172, 57604, 146, 32792, 143, 142, 154}},
        {"own session file, unmodified", Session(true, false), {172, 57604, 146, 32792, 143, 142, 154}},
        {"own session file, modified", Session(true, true), {172, 57604, 146, 32792, 143, 142, 57603, 154}},
        {"open sessions checked", checked, {32792, 143, 142, 154}},
        {"instrument without protocol object", Instrument(false, false, 6, 0, false, false), {149, 157, 150}},
        {"instrument gone from the document", noEntry, {149, 157, 154}},
        {"link closed, memory used", Instrument(true, false, 6, 0, false, true), {149, 157, 150, 1042}},
        {"link open, idle", Instrument(true, true, 0, 0, false, true), {149, 157, 152, 153, 148, 155, 1042}},
        {"link open, communicating, empty memory", Instrument(true, true, 1, 0, false, false),
         {149, 157, 152, 153, 148, 155}},
        {"link open, no communication", Instrument(true, true, 2, 0, false, true), {149, 157, 152, 1042}},
        {"recording", Instrument(true, true, 1, 1, false, true), {149, 157, 152, 153, 155},
         Str::k2378_PararRegistro},
        {"start in the future", Instrument(true, true, 1, 2, true, true), {149, 157, 152, 153, 155, 1042},
         Str::k2377_CancelarRegistro},
        {"start in the future, state not yet read", Instrument(true, true, 0, 0, true, true),
         {149, 157, 152, 153, 155, 1042}, Str::k2377_CancelarRegistro},
        {"recorded sessions with a row", rowSelected, {149, 157, 152, 153, 148, 155, 1042, 154}},
        {"recorded sessions without a row", rowNotSelected, {149, 157, 152, 153, 148, 155, 1042}},
        {"trend view that zooms in", zoomIn, {165, 154}},
        {"trend view with the zoom tool", zoomTool, {163, 167, 154}},
        {"no view shown", zoomHidden, {154}},
        {"history behind", history, {170, 173, 154}},
        {"history ahead", historyAhead, {171, 174, 154}},
    };
    for (const RuleCase &c : cases) {
        for (const CommandRule &rule : FrameCommandRules()) {
            const bool expected = kAlways.contains(rule.id) || c.enabled.contains(rule.id);
            EXPECT_EQ(rule.enabled(c.state), expected) << c.name << ": command " << rule.id;
        }
        // The loop above visits only ids that have a rule, so an expected id with no rule would go
        // unnoticed there. This lookup makes it fail.
        for (int id : c.enabled)
            EXPECT_NE(FindCommandRule(id), nullptr) << id;
        // startLater alone is enough for the cancel text: the row with recordingState 0 expects it
        // just as the row with 2 does.
        EXPECT_EQ(RecordingCommandTextId(c.state), c.recordingText) << c.name;
    }
}

// Two conditions must hold together: a slot that belongs beside the pane and a selected
// instrument. Each slot is tried with and without the instrument.
TEST(FrameCommandRulesTest, TheStatusPaneShowsTheStateOnlyBesideTheInstrumentViews)
{
    const S selected = Instrument(true, true, 0, 0, false, false);
    struct Case { ViewSlot slot; bool shows; };
    const Case cases[] = {{ViewSlot::RealtimeLive, true}, {ViewSlot::RealtimeStatus, true},
                          {ViewSlot::RecordedSessions, true}, {ViewSlot::InstrumentPanel, false},
                          {ViewSlot::Trend, false}, {ViewSlot::Directory, false}};
    for (const Case &c : cases) {
        EXPECT_EQ(StatusPaneShowsInstrument(Shown(c.slot, selected)), c.shows) << int(c.slot);
        // The default state has no instrument, so even the slots marked true must show nothing.
        EXPECT_FALSE(StatusPaneShowsInstrument(Shown(c.slot)));
    }
}

// ---------------------------------------------------------------------------------------------
// The frame: menus, accelerators, toolbar, the state it reads and the commands it routes.

// A view that zooms, copies and tells its session's version.
class ZoomView : public CDisplayDataView
{
public:
    using CDisplayDataView::CDisplayDataView;
    bool CanZoomCommand(int type) const override { return zoomable.contains(type); }
    bool IsZoomToolOn() const override { return toolOn; }
    void OnZoomCommand(int type) override { zoomed << type; }
    void CopyToClipboard() override { ++copies; }
    QString GetSessionVersion() const override { return QStringLiteral("2.31"); }
    // Ids outside own are still put to the base class, so its built-in commands keep working while
    // a test claims others. OnCommand must split the ids the same way.
    bool HandlesCommand(int id) const override { return own.contains(id) || CDisplayDataView::HandlesCommand(id); }
    void OnCommand(int id) override
    {
        // A claimed command is only logged. Its usual effect must then be absent, which is how a
        // test proves that it stopped here.
        if (own.contains(id))
            ran << id;
        else
            CDisplayDataView::OnCommand(id);
    }
    // An empty result means no opinion and leaves the decision to the frame's rule; false is an
    // answer and disables the command. Hence the optional is built explicitly from the stored
    // value, so that a stored false is not mistaken for a missing entry.
    std::optional<bool> CommandEnabled(int id) const override
    {
        const auto it = says.find(id);
        return it == says.end() ? std::nullopt : std::optional<bool>(*it);
    }
    // Zoom types run from 0 to 5 and equal the command id minus 163, so {0, 2, 3} allows 163, 165
    // and 166.
    QSet<int> zoomable;
    bool toolOn = false;
    QList<int> zoomed;
    int copies = 0;
    QSet<int> own;            // commands the view handles itself
    QList<int> ran;
    QMap<int, bool> says;     // its own say on a command's state
};

// Holds one document and a frame over it that can be rebuilt during a test. The pointers to the
// tree and the views are borrowed from the current frame, so they go stale as soon as Make runs
// again.
class FrameCommandsTest : public AppTest
{
protected:
    void SetUp() override { Make(); }
    // Builds the frame, or rebuilds it on the same document to play the next run of the program.
    // What carries over is then what the profile kept, which the toolbar tests depend on.
    void Make()
    {
        // Assigning the new frame alone would construct it while the old one still existed.
        // Resetting first means that two frames are never attached to the document together.
        frame.reset();
        frame = std::make_unique<CMainFrame>(doc, [this](ViewSlot slot, QWidget *parent) -> CDisplayDataView * {
            // The directory slot gets no recording view, so its entry in views stays null and must
            // not be dereferenced.
            if (slot == ViewSlot::Directory)
                return nullptr;
            auto *view = new ZoomView(CMainFrame::SlotFormId(slot), parent);
            views[int(slot)] = view;
            return view;
        });
        // A tick in the middle of a test could change the states between an action and its check.
        frame->PollTimer().Stop();
        tree = frame->TreeView();
    }
    // The order matters: the session needs its data before GetConfig can be used to set the name,
    // and the views are notified last so that they see the finished session. A test that closes
    // the session should keep its id, not this pointer.
    CRecSession *AddSession(const QString &name)
    {
        CRecSession *s = doc.CreateSession();
        auto data = std::make_unique<ConfigStat>();
        data->Config = std::make_unique<CInstConfig>();
        s->TakeSessionData(std::move(data));
        s->GetConfig()->SessionName = name;
        doc.NotifyViews(nullptr, ViewHint::SessionListChanged, {});
        return s;
    }
    // Without protocol the entry has no communication object at all. With it, one is attached but
    // its port is not opened here, which gives the closed link case.
    CInstConnected *AddInstrument(bool protocol)
    {
        CInstConnected *entry = doc.InsertInstrument(doc.NewInstrumentEntry());
        if (protocol) {
            auto comm = std::make_unique<CInstCommTsr>(doc.Services());
            comm->m_Connection.DevName = QStringLiteral("Q208");
            entry->SetInstComm(std::move(comm));
        }
        doc.NotifyViews(nullptr, ViewHint::InstrumentsChanged, {});
        return entry;
    }
    // An id without an action reads as disabled, so callers need no null check of their own.
    bool Enabled(int id)
    {
        QAction *action = frame->CommandAction(id);
        return action && action->isEnabled();
    }
    // QAction::trigger does nothing on a disabled action. The states must therefore be current,
    // and triggering a disabled command is also a way to show that it does not run.
    void Trigger(int id)
    {
        frame->UpdateCommandStates();   // as the heartbeat does after each tick
        frame->CommandAction(id)->trigger();
    }

    // Declared before the frame because members are destroyed in reverse order: the frame goes
    // first, while the document it refers to still exists.
    CTsxDoc doc;
    std::unique_ptr<CMainFrame> frame;
    CDataTreeView *tree = nullptr;
    ZoomView *views[kViewSlotCount] = {};
};

// Compares the built bar with the list by position, id and text. Mnemonic marks are removed first,
// since the next test covers them, and separators are skipped, so their placement is not checked
// here.
TEST_F(FrameCommandsTest, MenusHoldTheirItemsInOrderWithTheirTexts)
{
    struct Item { int id; const char *text; };
    const std::vector<std::pair<QString, std::vector<Item>>> expected = {
        {QStringLiteral("Archivo"),
         {{57601, "Abrir...\tCtrl+O"}, {172, "Cerrar"}, {57603, "Guardar\tCtrl+S"}, {57604, "Guardar como..."},
          {32792, "Crear un informe Word (*.docx)"}, {142, "Crear un informe Quadrel"},
          {143, "Exportar a una hoja de cálculo"}, {57607, "Imprimir\tCtrl+P"}, {57609, "Vista previa de impresión"},
          {57606, "Configuración de impresión..."}, {57665, "Salir"}}},
        {QStringLiteral("Edición"),
         {{144, "Editar libreta de direcciones"}, {146, "Mostrar las propiedades de la sesión"},
          {57634, "Copiar\tCtrl+C"}}},
        {QStringLiteral("Ver"),
         {{126, "Personalizar la barra de herramientas"}, {163, "Herramienta Zoom"}, {164, "Zoom anterior"},
          {165, "Ampliar (+)"}, {166, "Reducir (-)"}, {167, "Ampliar todo"}, {168, "Ajustar el zoom"},
          {170, "Anterior"}, {171, "Siguiente"}}},
        {QStringLiteral("Instrumento"),
         {{151, "Agregar un instrumento"}, {149, "Eliminar un instrumento"}, {152, "Desconectar un instrumento"},
          {150, "Volver a conectar un instrumento"}, {153, "Configurar"}, {148, "Programar la fecha y la hora"},
          {155, "Iniciar un registro"}, {1042, "Borrar la memoria"}, {154, "Descargar"}, {157, "Estado"}}},
        {QStringLiteral("Herramientas"), {{158, "Colores"}, {175, "Seleccionar el modelo"}, {160, "Opciones"}}},
        {QStringLiteral("Ayuda"),
         {{57667, "Índice"}, {161, "Manual del Tessaro® II"}, {162, "Actualización"}, {57664, "Acerca de..."}}},
    };
    const QList<QAction *> bar = frame->menuBar()->actions();
    // Must be an assertion that stops the test: the loop indexes expected by the bar's position
    // and would run past its end if the bar were longer.
    ASSERT_EQ(bar.size(), int(expected.size()));
    for (int m = 0; m < bar.size(); ++m) {
        EXPECT_EQ(FrameResources::WithoutMnemonic(bar[m]->text()), expected[m].first);
        std::vector<std::pair<int, QString>> items;
        QList<int> recent;
        for (QAction *a : bar[m]->menu()->actions()) {
            if (a->isSeparator())
                continue;
            const int id = a->data().toInt();
            // The four recent file entries are gathered apart because the list above gives no text
            // for them; only their order and their menu are checked.
            if (id >= 57616 && id <= 57619)
                recent << id;
            else
                items.emplace_back(id, FrameResources::WithoutMnemonic(a->text()));
        }
        ASSERT_EQ(items.size(), expected[m].second.size()) << expected[m].first.toStdString();
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i].first, expected[m].second[i].id);
            EXPECT_EQ(items[i].second, QString::fromUtf8(expected[m].second[i].text));
        }
        // Only the first menu, Archivo, may hold the recent entries; each other menu must yield an
        // empty list.
        EXPECT_EQ(recent, m == 0 ? (QList<int>{57616, 57617, 57618, 57619}) : QList<int>{});
    }
    // The status prompt and tooltip of a command are its string.
    EXPECT_EQ(frame->CommandAction(155)->statusTip(), QStringLiteral("Iniciar, cancelar o detener un registro"));
    EXPECT_EQ(frame->CommandAction(155)->toolTip(), QStringLiteral("Iniciar/Cancelar/Detener un registro"));
    EXPECT_EQ(frame->CommandAction(32792)->toolTip(), QStringLiteral("Crear DOCX"));
}

// Checks the mnemonics twice: in the tables of both menu templates, and on the bar as built. A
// letter has to be unique only within its own menu or within the bar, so two menus may share one.
TEST_F(FrameCommandsTest, EveryMenuTitleAndItemHasAMnemonicOfItsOwn)
{
    auto checkUnique = [](const QList<QAction *> &actions, const QString &where) {
        QSet<QChar> seen;
        for (QAction *a : actions) {
            if (a->isSeparator() || !a->isVisible())
                continue;
            // Letters come back in lower case, as the last check of this test shows, so a capital
            // and a small form of the same letter count as a clash.
            const QChar letter = FrameResources::Mnemonic(a->text());
            EXPECT_FALSE(letter.isNull()) << where.toStdString() << ": " << a->text().toStdString();
            EXPECT_FALSE(seen.contains(letter)) << where.toStdString() << ": " << a->text().toStdString();
            seen.insert(letter);
        }
    };
    // Both editions' bars, from the table.
    for (int menuId : {127, 128}) {
        // An empty table would let the loop below pass without checking anything.
        ASSERT_FALSE(FrameResources::Menu(menuId).isEmpty()) << menuId;
        for (const FrameResources::Popup &popup : FrameResources::Menu(menuId)) {
            EXPECT_FALSE(FrameResources::Mnemonic(popup.title).isNull()) << popup.title.toStdString();
            // Table items are wrapped in actions so that the same checker serves the tables and
            // the real menus. The frame is their parent and deletes them.
            QList<QAction *> items;
            for (const FrameResources::MenuItem &item : popup.items)
                if (item.kind == FrameResources::MenuItem::Command)
                    items << new QAction(item.text, frame.get());
            checkUnique(items, popup.title);
        }
    }
    // The bar as built, with the recent files shown.
    checkUnique(frame->menuBar()->actions(), QStringLiteral("bar"));
    for (QAction *title : frame->menuBar()->actions())
        checkUnique(title->menu()->actions(), title->text());

    // A command whose text changes keeps its letter, at a word's start where it can.
    const struct { const char *text; char letter; const char *marked; } cases[] = {
        {"Parar el registro", 'r', "Parar el &registro"},
        {"Cancelar", 'r', "Cancela&r"},
        {"Salir", 'q', "Salir"},
        {"Salir", 0, "Salir"},
    };
    // Traced: for r, "Parar el registro" skips the r inside Parar because registro starts with
    // one. No word of "Cancelar" starts with r, so its last letter is marked. A letter that does
    // not occur, or a null one, leaves the text unmarked.
    for (const auto &c : cases)
        EXPECT_EQ(FrameResources::WithMnemonic(QString::fromUtf8(c.text), QChar(c.letter)), QString::fromUtf8(c.marked));
    // A doubled ampersand is an escaped literal: it becomes a single one in the plain text and
    // marks no letter, so the mnemonic is the C further on.
    EXPECT_EQ(FrameResources::WithoutMnemonic(QStringLiteral("A&&B &Cd")), QStringLiteral("A&B Cd"));
    EXPECT_EQ(FrameResources::Mnemonic(QStringLiteral("A&&B &Cd")), QChar(u'c'));
}

TEST_F(FrameCommandsTest, ToolbarAndTreePicturesComeFromTheIconTheme)
{
    // Every button of the bar, each with a picture of its own from the installed theme.
    QSet<QString> names;
    for (int id : FrameResources::ToolBar(140)) {
        if (id == 0)
            continue;
        const QIcon icon = frame->CommandAction(id)->icon();
        // The name shows that the icon was requested from a theme, and the pixmap check that
        // follows shows that a picture was really found for it.
        EXPECT_FALSE(icon.name().isEmpty()) << id;
        EXPECT_FALSE(icon.pixmap(32, 32).isNull()) << id;
        EXPECT_FALSE(names.contains(icon.name())) << id << " " << icon.name().toStdString();
        names.insert(icon.name());
    }
    EXPECT_EQ(QIcon::fallbackThemeName(), QStringLiteral("breeze"));
    for (int image : {0, 1, 3, 4, 6, 7, 12, 13})
        EXPECT_FALSE(CDataTreeView::ImageIcon(image).name().isEmpty()) << image;
    // The link states draw their dot over the theme's logger.
    for (int image : {20, 21, 22})
        EXPECT_FALSE(CDataTreeView::ImageIcon(image).pixmap(16, 16).isNull()) << image;
}

TEST_F(FrameCommandsTest, AcceleratorsReachTheirCommands)
{
    struct Case { int id; QStringList keys; };
    const Case cases[] = {
        {57601, {"Ctrl+O"}},
        {57607, {"Ctrl+P"}},
        {57603, {"Ctrl+S"}},
        {57634, {"Ctrl+Ins", "Ctrl+C"}},
        {57635, {"Ctrl+X", "Shift+Del"}},
        {57637, {"Shift+Ins"}},
        {57643, {"Alt+Backspace"}},
        {57670, {"F1"}},
        {57669, {"Shift+F1"}},
        {57680, {"F6"}},
        {57681, {"Shift+F6"}},
        {173, {"Back", "Alt+Left"}},
        {174, {"Forward", "Alt+Right"}},
    };
    for (const Case &c : cases) {
        QAction *action = frame->CommandAction(c.id);
        ASSERT_NE(action, nullptr) << c.id;
        QStringList keys;
        // The portable form does not depend on the language of the system. The lists are compared
        // in order, so the first shortcut of each action matters too.
        for (const QKeySequence &k : action->shortcuts())
            keys << k.toString(QKeySequence::PortableText);
        EXPECT_EQ(keys, c.keys) << c.id;
    }
    EXPECT_EQ(frame->VersionShortcutAction()->shortcut(), QKeySequence(QStringLiteral("Ctrl+F8")));
    // Keys without a command of their own stay disabled.
    frame->UpdateCommandStates();
    // The rule table enables these three in every state. What keeps them off is the lack of a
    // handler.
    EXPECT_FALSE(Enabled(57635));
    EXPECT_FALSE(Enabled(57637));
    EXPECT_FALSE(Enabled(57643));
}

// Moves the selection from nothing to a session, a bare instrument, a linked instrument and the
// instruments root, and checks after each refresh that the frame filled in the state the rules
// expect.
TEST_F(FrameCommandsTest, TheFrameReadsTheSelectionAndTheInstrumentsLink)
{
    CRecSession *session = AddSession(QStringLiteral("Ensayo"));
    CInstConnected *bare = AddInstrument(false);
    CInstConnected *linked = AddInstrument(true);
    // The rules are under test here, not the commands: any still without a handler gets one.
    for (int id : {149, 150, 151, 152, 153, 155, 157, 1042})
        if (!frame->HasCommandHandler(id))
            frame->SetCommandHandler(id, [] {});
    frame->UpdateCommandStates();
    EXPECT_FALSE(Enabled(172));
    EXPECT_TRUE(Enabled(151));
    EXPECT_FALSE(Enabled(149));

    session->m_writtenByThisProgram = true;
    session->m_modified = true;
    tree->setCurrentItem(tree->FindSessionItem(session->GetSessionId()));
    frame->UpdateCommandStates();
    EXPECT_TRUE(Enabled(172));
    EXPECT_TRUE(Enabled(57604));
    EXPECT_TRUE(Enabled(57603));
    // Only the modified flag changes, with the session still selected, so this alone must turn
    // 57603 off.
    session->m_modified = false;
    frame->UpdateCommandStates();
    EXPECT_FALSE(Enabled(57603));

    // The real-time item of an instrument without protocol object: only the selection counts.
    tree->setCurrentItem(CDataTreeView::FindChild(tree->FindInstrumentItem(bare->m_nInstrumentId), CDataTreeView::kRealtime));
    frame->UpdateCommandStates();
    // The same result as the table row for an instrument without a protocol object. 172 being off
    // also shows that the session is no longer taken as selected.
    EXPECT_TRUE(Enabled(149));
    EXPECT_TRUE(Enabled(157));
    EXPECT_TRUE(Enabled(150));
    EXPECT_FALSE(Enabled(152));
    EXPECT_FALSE(Enabled(1042));
    EXPECT_FALSE(Enabled(172));
    EXPECT_EQ(frame->StatusPane()->text(), bare->GetStateText());
    // Keeps the comparison above from passing with two empty texts.
    EXPECT_FALSE(frame->StatusPane()->text().isEmpty());

    // A protocol object whose port is closed: reconnect, not disconnect.
    tree->setCurrentItem(tree->FindInstrumentItem(linked->m_nInstrumentId));
    frame->UpdateCommandStates();
    EXPECT_TRUE(Enabled(150));
    EXPECT_FALSE(Enabled(152));
    EXPECT_FALSE(Enabled(153));
    EXPECT_FALSE(Enabled(155));
    // With no recording and no pending start the command carries its starting text, and the
    // mnemonic is in place even while it is disabled.
    EXPECT_EQ(frame->CommandAction(155)->text(), QStringLiteral("Iniciar un &registro"));

    // The instrument panel shows no state text.
    tree->setCurrentItem(tree->InstrumentsRoot());
    frame->UpdateCommandStates();
    EXPECT_TRUE(frame->StatusPane()->text().isEmpty());
}

TEST_F(FrameCommandsTest, ZoomCommandsReachTheShownView)
{
    CRecSession *session = AddSession(QStringLiteral("Ensayo"));
    ZoomView *trend = views[int(ViewSlot::Trend)];
    // Set while the trend view is still hidden: the first refresh must ignore these answers, and
    // the one after the selection changes must use them.
    trend->zoomable = {0, 2, 3};
    trend->toolOn = true;
    frame->UpdateCommandStates();
    for (int id = 163; id <= 168; ++id)
        EXPECT_FALSE(Enabled(id)) << id;   // the directory view zooms nothing
    tree->setCurrentItem(CDataTreeView::FindChild(tree->FindSessionItem(session->GetSessionId()), CDataTreeView::kTrend));
    frame->UpdateCommandStates();
    // Follows from zoomable being {0, 2, 3}: 163, 165 and 166 are on, while 164, 167 and 168 are
    // off.
    const bool expected[] = {true, false, true, true, false, false};
    for (int type = 0; type < 6; ++type)
        EXPECT_EQ(Enabled(163 + type), expected[type]) << type;
    // The tool command also shows a check mark, taken from the view's IsZoomToolOn.
    EXPECT_TRUE(frame->CommandAction(163)->isChecked());
    for (int id : {163, 165, 166, 167})
        Trigger(id);
    EXPECT_EQ(trend->zoomed, (QList<int>{0, 2, 3}));   // 167 is not allowed now
    Trigger(57634);
    EXPECT_EQ(trend->copies, 1);
}

// The recording view gives a version in whichever slot it fills, so the silence for the instrument
// shows that the frame decides by the kind of view and not by whether a version is available.
TEST_F(FrameCommandsTest, CtrlF8ShowsTheRecordingVersionOnlyInTheSessionsViews)
{
    CRecSession *session = AddSession(QStringLiteral("Ensayo"));
    CInstConnected *entry = AddInstrument(false);
    tree->setCurrentItem(CDataTreeView::FindChild(tree->FindInstrumentItem(entry->m_nInstrumentId), CDataTreeView::kRealtime));
    frame->VersionShortcutAction()->trigger();
    EXPECT_EQ(messages.Count(), 0);
    tree->setCurrentItem(CDataTreeView::FindChild(tree->FindSessionItem(session->GetSessionId()), CDataTreeView::kTrend));
    frame->VersionShortcutAction()->trigger();
    ASSERT_EQ(messages.Count(), 1);
    EXPECT_EQ(messages.Texts().first(), FormatResString(Str::k371_UltimoRegistroVersion, {QStringLiteral("2.31")}));
}

TEST_F(FrameCommandsTest, DocumentCommandsAreRouted)
{
    CRecSession *session = AddSession(QStringLiteral("Ensayo"));
    // Kept apart because the session must be gone after the command, and only the id can then be
    // looked up.
    const int id = session->GetSessionId();
    tree->setCurrentItem(tree->FindSessionItem(id));
    Trigger(172);   // Cerrar: unmodified, so nothing is asked
    EXPECT_EQ(doc.FindSession(id), nullptr);
    EXPECT_EQ(messages.Count(), 0);
    // A command without a handler stays disabled whatever its rule; one given later runs.
    CInstConnected *entry = AddInstrument(false);
    tree->setCurrentItem(tree->FindInstrumentItem(entry->m_nInstrumentId));
    // An empty function takes the handler away, so the command is off although the selected
    // instrument satisfies its rule.
    frame->SetCommandHandler(157, {});
    frame->UpdateCommandStates();
    EXPECT_FALSE(Enabled(157));
    int runs = 0;
    frame->SetCommandHandler(157, [&runs] { ++runs; });
    Trigger(157);
    EXPECT_EQ(runs, 1);
    // The report commands come from above the application.
    struct Reports : IReportCommands
    {
        void OnFileQuadrelReport() override { ++quadrel; }
        void OnToolsSelectTemplate() override { ++templates; }
        int quadrel = 0;
        int templates = 0;
    } reports;
    // 175 is enabled by its rule in every state, so its state here depends only on whether report
    // commands are set.
    EXPECT_FALSE(frame->HasCommandHandler(175));
    frame->SetReportCommands(&reports);
    Trigger(175);
    EXPECT_EQ(reports.templates, 1);
    // The frame outlives this local object, so the pointer has to be withdrawn before the test
    // returns.
    frame->SetReportCommands(nullptr);
    frame->UpdateCommandStates();
    EXPECT_FALSE(Enabled(175));
}

// The shown view has the first chance at a command and the first say on its state; what it
// does not handle goes on to the document's, the frame's or the application's handler.
TEST_F(FrameCommandsTest, TheShownViewTakesACommandFirstAndHasTheFirstSayOnItsState)
{
    CRecSession *session = AddSession(QStringLiteral("Ensayo"));
    const int id = session->GetSessionId();
    tree->setCurrentItem(tree->FindSessionItem(id));
    // ActiveView returns the base type. The cast gives null if another kind of view is shown, and
    // the assertion then stops the test before it is used.
    auto *shown = dynamic_cast<ZoomView *>(frame->ActiveView());
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(frame->CommandView(172), shown);

    // Cerrar handled by the view: the document does not close the session.
    shown->own = {172};
    Trigger(172);
    EXPECT_EQ(shown->ran, QList<int> {172});
    EXPECT_NE(doc.FindSession(id), nullptr);

    // Its state: the view's answer first, the frame's rule otherwise.
    frame->UpdateCommandStates();
    EXPECT_FALSE(Enabled(57603));   // Guardar: the session is not modified
    // One answer against the rule in each direction: 57603 is off by its rule and on by the view,
    // 146 the reverse.
    shown->says = {{57603, true}, {146, false}};
    frame->UpdateCommandStates();
    EXPECT_TRUE(Enabled(57603));
    EXPECT_FALSE(Enabled(146));
    shown->says.clear();
    frame->UpdateCommandStates();
    EXPECT_TRUE(Enabled(146));

    // A command only the view handles is enabled by its rule and runs there.
    frame->SetCommandHandler(157, {});
    shown->own = {157};
    // 157 asks for a selected instrument, but a session is selected here, so its enabled state has
    // to come from the view's own answer.
    shown->says = {{157, true}};
    Trigger(157);
    EXPECT_EQ(shown->ran, (QList<int> {172, 157}));
    // The view still says yes to 157, but no longer handles it and no other handler is set. A yes
    // without anything to run the command must not enable it.
    shown->own.clear();
    frame->UpdateCommandStates();
    EXPECT_FALSE(Enabled(157));

    // Not the view's: on to the document.
    Trigger(172);
    EXPECT_EQ(doc.FindSession(id), nullptr);
    // Still the two earlier entries: the last command passed the view by.
    EXPECT_EQ(shown->ran.size(), 2);
}

// ---------------------------------------------------------------------------------------------
// The toolbar.

const QList<int> kVisibleButtons = {57601, 57603, 142, 32792, 57607, 57609, 151, 149, 153, 155,
                                    163,   164,   165, 166,   167,   168,   170, 171, 160, 57634};

// Goes through a first run, a change by the user, a second run that must keep the change, and a
// run whose saved state is incomplete.
TEST_F(FrameCommandsTest, TheFirstRunTrimsTheToolbarAndLaterRunsKeepTheUsersButtons)
{
    CModMFCToolBar *bar = frame->ToolBar();
    EXPECT_EQ(bar->VisibleCommands(), kVisibleButtons);
    EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    EXPECT_TRUE(bar->IsStateLoaded());
    EXPECT_FALSE(bar->ResetButtons());   // trimmed once only

    // The user adds Colores and removes Iniciar through the customisation dialog.
    frame->UpdateCommandStates();
    Trigger(126);
    CToolbarCustomizeDlg *dialog = frame->CustomizeDialog();
    ASSERT_NE(dialog, nullptr);
    for (int i = 0; i < dialog->List()->count(); ++i) {
        QListWidgetItem *item = dialog->List()->item(i);
        const int id = item->data(Qt::UserRole).toInt();
        // Each item is compared before the test changes it, so the dialog must open with the
        // checks matching the bar.
        EXPECT_EQ(item->checkState() == Qt::Checked, kVisibleButtons.contains(id)) << id;
        if (id == 158)
            item->setCheckState(Qt::Checked);
        if (id == 155)
            item->setCheckState(Qt::Unchecked);
    }
    QList<int> customised = kVisibleButtons;
    customised.removeOne(155);
    // A button that is added takes its place in the bar's own order, not the end. Once 155 is
    // removed, 160 stands at index 17, so 158 goes in there, between 171 and 160.
    customised.insert(customised.indexOf(160), 158);
    // Read while the dialog is still open: a changed check must reach the bar at once, without
    // waiting for it to close.
    EXPECT_EQ(bar->VisibleCommands(), customised);
    dialog->close();

    Make();   // the next run
    EXPECT_EQ(frame->ToolBar()->VisibleCommands(), customised);

    // A saved state without its original items counts as none: trimmed again.
    TsrProfile().DeleteEntry(CModMFCToolBar::StateSection(), QStringLiteral("OriginalItems"));
    Make();
    EXPECT_EQ(frame->ToolBar()->VisibleCommands(), kVisibleButtons);
}

TEST_F(FrameCommandsTest, TheTransferEditionShowsTextLabels)
{
    // SetUp has already built a frame. Dropping the saved buttons makes the next one start like a
    // first run, and the edition is set before Make so that the new frame is built under it.
    TsrProfile().DeleteEntry(CModMFCToolBar::StateSection(), QStringLiteral("Buttons"));
    TsrProfile().SetDistType(2);
    Make();
    EXPECT_EQ(CMainFrame::MenuTemplateId(), 127);
    EXPECT_EQ(frame->menuBar()->actions().size(), 6);   // menu 127 holds the same items as 128
    EXPECT_EQ(frame->ToolBar()->VisibleCommands(), kVisibleButtons);
    EXPECT_EQ(frame->ToolBar()->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    // The label under a button comes from iconText. It carries the tooltip's wording, which covers
    // starting, cancelling and stopping, and not the menu text, which changes with the recording
    // state.
    EXPECT_EQ(frame->CommandAction(155)->iconText(), QStringLiteral("Iniciar/Cancelar/Detener un registro"));
    // Puts the edition back, because the setting lives in the profile and not in the fixture.
    TsrProfile().SetDistType(1);
}

} // namespace
