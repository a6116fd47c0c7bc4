/*
 * The players page has a slot list on the left and a details form on the right. Clicking or keying
 * a slot either toggles it or opens its details into the form. openDetails records the shown name
 * and address in PrevName and PrevIP and sets CurSelectedIndex, which applyDetails, clearDetails
 * and updatePortLines then use. Slot 0 is the local player: its name is fixed, it has no address,
 * and it alone shows the base port row with arrows that step the port. Changes go to the player
 * configuration through ActThenRedraw, then refresh rewrites the list rows in place.
 */
#include "desktop/config_players_page.h"

#include "base/settings_access.h"
#include "player/player_configuration.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmor {

namespace {

// The slot list: a click near the right edge toggles the slot, elsewhere it opens its details;
// Enter opens the current slot and Space toggles it. Main thread; the handler belongs to the
// page and may rebuild the list, so nothing here touches an item after calling it.
class SlotListWidget : public QListWidget {
public:
    using QListWidget::QListWidget;
    // Gets the row and whether the click fell in the toggle strip. Space reports true and Enter
    // false, so keys reach the same two actions as clicks.
    std::function<void(int slot, bool atRightEdge)> FSlotClicked;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The base handler runs first so the clicked row is already current when the handler opens
        // it.
        QListWidget::mouseReleaseEvent(event);
        if (event->button() != Qt::LeftButton)
            return;
        const QPoint at = event->position().toPoint();
        QListWidgetItem* item = itemAt(at);
        if (!item || !FSlotClicked)
            return;
        // The strip is the last kToggleEdgePx pixels of the viewport, the same strip SlotDelegate
        // paints the state into.
        const bool edge = at.x() >= viewport()->width() - PlayerManagerPage::kToggleEdgePx;
        FSlotClicked(row(item), edge);
    }

    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
            currentRow() >= 0 && FSlotClicked) {
            FSlotClicked(currentRow(), key == Qt::Key_Space);
            // Returns without the base handler, so Space does not also change the selection the
            // default way.
            return;
        }
        QListWidget::keyPressEvent(event);
    }
};

// Draws each slot's state in the right-edge strip that toggles it. Main thread; no state.
class SlotDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        QRect strip = option.rect;
        // QRect's right() is inclusive, so the +1 makes the strip exactly kToggleEdgePx wide. For
        // a rect from 0 to 299 and a 60-pixel edge, it spans 240 to 299.
        strip.setLeft(option.rect.right() - PlayerManagerPage::kToggleEdgePx + 1);
        painter->save();
        painter->setPen(option.palette.color(
            option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(strip, Qt::AlignCenter,
                          index.data(PlayerManagerPage::kStateRole).toString());
        painter->restore();
    }
};

} // namespace

QValidator::State TypableTextValidator::validate(QString& input, int&) const {
    // There is no Intermediate answer: an edit that would leave untypable text is refused
    // outright, so a field can only ever hold text IsTypableText accepts.
    return TPlayerConfiguration::IsTypableText(input) ? Acceptable : Invalid;
}

const QString& PlayerManagerPage::EnabledText() {
    static const QString text = QStringLiteral("Enabled");
    return text;
}

const QString& PlayerManagerPage::DisabledText() {
    static const QString text = QStringLiteral("Disabled");
    return text;
}

PlayerManagerPage::PlayerManagerPage(ConfigurationParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
    auto* layout = new QHBoxLayout(this);

    auto* listColumn = new QVBoxLayout;
    auto* listLabel = new QLabel(QStringLiteral("&Players:"), this);
    auto* slotList = new SlotListWidget(this);
    slotList->setObjectName(QStringLiteral("slotList"));
    slotList->setItemDelegate(new SlotDelegate(slotList));
    slotList->setSelectionMode(QAbstractItemView::SingleSelection);
    slotList->setToolTip(QStringLiteral("Click a player to edit it; click its state to enable or "
                                        "disable it (Enter edits, Space toggles)"));
    // The list calls back into the page, which may rebuild the list's items; SlotListWidget
    // computes the row before calling.
    slotList->FSlotClicked = [this](int slot, bool atRightEdge) { slotClicked(slot, atRightEdge); };
    slots_ = slotList;
    listLabel->setBuddy(slots_);
    listColumn->addWidget(listLabel);
    listColumn->addWidget(slots_, 1);
    layout->addLayout(listColumn, 3);

    details_ = new QGroupBox(QStringLiteral("Details"), this);
    auto* grid = new QGridLayout(details_);
    // One validator owned by the page is shared by the name, address and base port fields.
    auto* validator = new TypableTextValidator(this);
    // Captures grid, validator and details_ by reference; it is used only within this constructor.
    const auto field = [&](const QString& caption, const QString& objectName, int row) {
        auto* label = new QLabel(caption, details_);
        auto* edit = new QLineEdit(details_);
        edit->setObjectName(objectName);
        edit->setValidator(validator);
        label->setBuddy(edit);
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        return edit;
    };
    name_ = field(QStringLiteral("&Name:"), QStringLiteral("name"), 0);
    address_ = field(QStringLiteral("IP &Address:"), QStringLiteral("address"), 1);

    // The local player's row: its text control port is the base port every port follows.
    basePortRow_ = new QWidget(details_);
    auto* baseLine = new QHBoxLayout(basePortRow_);
    baseLine->setContentsMargins(0, 0, 0, 0);
    auto* baseLabel = new QLabel(QStringLiteral("&Text Control Port:"), basePortRow_);
    basePort_ = new QLineEdit(basePortRow_);
    basePort_->setObjectName(QStringLiteral("basePort"));
    basePort_->setValidator(validator);
    baseLabel->setBuddy(basePort_);
    baseLine->addWidget(baseLabel);
    baseLine->addWidget(basePort_, 1);
    // Up gives step 1 and Down -1. Auto-repeat lets a held arrow keep stepping.
    for (const int step : {1, -1}) {
        auto* arrow = new QToolButton(basePortRow_);
        arrow->setObjectName(step > 0 ? QStringLiteral("basePortUp")
                                      : QStringLiteral("basePortDown"));
        arrow->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
        arrow->setAutoRepeat(true);
        baseLine->addWidget(arrow);
        connect(arrow, &QToolButton::clicked, this, [this, step] { stepBasePort(step); });
    }
    grid->addWidget(basePortRow_, 2, 0, 1, 2);
    // Every edit of the base port, typed or stepped, recomputes the port lines shown below it.
    connect(basePort_, &QLineEdit::textChanged, this, [this] { updatePortLines(); });

    // Three labels sit in grid rows 3 to 5; updatePortLines fills and shows only as many as it has
    // lines.
    for (int line = 0; line < 3; ++line) {
        portLabels_[line] = new QLabel(details_);
        portLabels_[line]->setObjectName(QStringLiteral("portLine%1").arg(line));
        portLabels_[line]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(portLabels_[line], 3 + line, 0, 1, 2);
    }

    auto* buttons = new QHBoxLayout;
    clear_ = new QPushButton(QStringLiteral("C&lear Details"), details_);
    clear_->setObjectName(QStringLiteral("clearDetails"));
    ok_ = new QPushButton(QStringLiteral("&OK"), details_);
    ok_->setObjectName(QStringLiteral("detailsOK"));
    for (QPushButton* button : {clear_, ok_})
        button->setAutoDefault(false);
    buttons->addStretch(1);
    buttons->addWidget(clear_);
    buttons->addWidget(ok_);
    grid->addLayout(buttons, 6, 0, 1, 2);
    // Row 7 takes the spare height so the fields stay packed at the top.
    grid->setRowStretch(7, 1);
    connect(clear_, &QPushButton::clicked, this, [this] { clearDetails(); });
    connect(ok_, &QPushButton::clicked, this, [this] { applyDetails(); });
    layout->addWidget(details_, 2);

    // Enter in any field confirms the details.
    for (QLineEdit* edit : {name_, address_, basePort_})
        edit->installEventFilter(this);
    setTabOrder(slots_, name_);
    setTabOrder(name_, address_);
    setTabOrder(address_, basePort_);
    setTabOrder(basePort_, clear_);
    setTabOrder(clear_, ok_);

    // Nothing is selected yet, so the form is disabled and the local-only port row hidden until
    // openDetails.
    details_->setEnabled(false);
    basePortRow_->hide();
    refresh();
}

bool PlayerManagerPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            applyDetails();
            // Consumed so the Enter key goes no further, e.g. to a dialog's default button.
            return true;
        }
        // Arrow keys step only in the base port field; in the other fields they keep their normal
        // cursor movement.
        if (watched == basePort_ && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            stepBasePort(key->key() == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PlayerManagerPage::refresh() {
    TPlayerConfiguration* players = parts_.playersNow();
    const int count = players ? players->Count() : 0;
    while (slots_->count() > count)
        delete slots_->takeItem(slots_->count() - 1);
    while (slots_->count() < count)
        slots_->addItem(QString());
    for (int s = 0; s < count; ++s) {
        const TMatrixSwitcherDetails& slot = players->slot(s);
        // Slot 0 is labelled as the local player instead of by its stored address.
        const QString address = s == 0 ? QStringLiteral("Local player") : slot.IP;
        const QString text = slot.Name + u'\n' + address;
        const QString state = slot.Enabled ? EnabledText() : DisabledText();
        QListWidgetItem* item = slots_->item(s);
        // Compares first, so an unchanged row is not signalled as changed and repainted.
        if (item->text() != text)
            item->setText(text);
        if (item->data(kStateRole).toString() != state)
            item->setData(kStateRole, state);
    }
    // With no configuration the list is empty, so the selection index and the form are reset to
    // match.
    if (!players) {
        CurSelectedIndex = -1;
        details_->setEnabled(false);
    }
}

void PlayerManagerPage::slotClicked(int slot, bool atRightEdge) {
    // Right-edge clicks and Space toggle; other clicks and Enter open the details.
    if (atRightEdge)
        toggle(slot);
    else
        openDetails(slot);
}

void PlayerManagerPage::toggle(int slot) {
    TPlayerConfiguration* players = parts_.playersNow();
    if (!players || slot < 0 || slot >= players->Count())
        return;
    // The toggle's hooks run the owner's code, which may take this window down.
    ActThenRedraw(
        this, parts_, [&] { players->ToggleMSEnableState(slot); }, [this] { refresh(); });
}

void PlayerManagerPage::openDetails(int slot) {
    TPlayerConfiguration* players = parts_.playersNow();
    if (!players || slot < 0 || slot >= players->Count())
        return;
    const TMatrixSwitcherDetails& details = players->slot(slot);
    CurSelectedIndex = slot;
    // The unused-slot name shows as an empty field, and PrevName records it that way so
    // applyDetails compares like with like.
    PrevName = details.Name == kUnusedPlayerName ? QString() : details.Name;
    PrevIP = details.IP;
    slots_->setCurrentRow(slot);
    details_->setEnabled(true);
    const bool local = slot == 0;
    name_->setText(PrevName);
    address_->setText(local ? QString() : PrevIP);
    // The local player is always "PC" and has no address.
    name_->setReadOnly(local);
    address_->setEnabled(!local);
    clear_->setEnabled(!local);
    basePortRow_->setVisible(local);
    // setText fires textChanged only when the text differs; the explicit call below still updates
    // the lines for the newly selected slot when the port text is unchanged.
    basePort_->setText(QString::number(players->BaseControlPort()));
    updatePortLines();
}

void PlayerManagerPage::stepBasePort(int delta) {
    bool isNumber = false;
    // Non-numeric text counts as 0 before the step, so "abc" with Up becomes
    // qBound(kBasePortStepMin, 1, kBasePortStepMax).
    int value = basePort_->text().trimmed().toInt(&isNumber);
    if (!isNumber)
        value = 0;
    // The new text goes through textChanged, which refreshes the port lines.
    basePort_->setText(QString::number(qBound(kBasePortStepMin, value + delta, kBasePortStepMax)));
}

void PlayerManagerPage::clearDetails() {
    // Nothing for the local player (0) or no selection (-1). Only the fields change here; the slot
    // itself changes on OK.
    if (CurSelectedIndex <= 0)
        return;
    name_->setText(kUnusedPlayerName);
    address_->setText(kUnsetPlayerAddress);
}

void PlayerManagerPage::applyDetails() {
    TPlayerConfiguration* players = parts_.playersNow();
    if (!players || CurSelectedIndex < 0 || CurSelectedIndex >= players->Count())
        return;
    const int slot = CurSelectedIndex;
    const QString name = name_->text();
    const QString address = address_->text();
    // What was shown is what the slot holds: nothing to do (a free slot shows no name).
    if (slot > 0 && name == PrevName && address == PrevIP)
        return;
    const QString basePort = basePort_->text();
    bool applied = false;
    ActThenRedraw(
        this, parts_,
        [&] {
            // The local player always gets the local player's name and no address, whatever the
            // fields hold.
            applied = players->ApplyDetails(slot, slot == 0 ? kLocalPlayerName : name,
                                            slot == 0 ? QString() : address, basePort);
        },
        [&] {
            // Captures applied and slot by reference; both outlive the call since the redraw runs
            // inside ActThenRedraw.
            refresh();
            // Accepted details become what the slot shows; refused ones stay to be corrected.
            if (applied)
                openDetails(slot);
        });
}

QStringList PlayerManagerPage::portLines() const {
    QStringList lines;
    for (const QLabel* label : portLabels_) {
        // isVisibleTo judges against the form, not the screen, so lines count even while the page
        // itself is hidden.
        if (label->isVisibleTo(details_))
            lines << label->text();
    }
    return lines;
}

void PlayerManagerPage::updatePortLines() {
    TPlayerConfiguration* players = parts_.playersNow();
    QStringList lines;
    // With no slot open, lines stays empty and all three labels are hidden.
    if (players && CurSelectedIndex >= 0)
        lines = TPlayerConfiguration::DetailsPortLines(CurSelectedIndex, players->BaseControlPort(),
                                                       basePort_->text());
    for (int line = 0; line < 3; ++line) {
        // Only the first three lines have labels; labels beyond the returned lines are hidden and
        // emptied.
        portLabels_[line]->setVisible(line < lines.size());
        portLabels_[line]->setText(line < lines.size() ? lines[line] : QString());
    }
}

} // namespace velmor
