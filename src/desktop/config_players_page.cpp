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
// Enter opens the current slot and Space toggles it. The handler may rebuild the list.
class SlotListWidget : public QListWidget {
public:
    using QListWidget::QListWidget;
    std::function<void(int slot, bool atRightEdge)> FSlotClicked;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QListWidget::mouseReleaseEvent(event);
        if (event->button() != Qt::LeftButton)
            return;
        const QPoint at = event->position().toPoint();
        QListWidgetItem* item = itemAt(at);
        if (!item || !FSlotClicked)
            return;
        const bool edge = at.x() >= viewport()->width() - PlayerManagerPage::kToggleEdgePx;
        FSlotClicked(row(item), edge);
    }

    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) &&
            currentRow() >= 0 && FSlotClicked) {
            FSlotClicked(currentRow(), key == Qt::Key_Space);
            return;
        }
        QListWidget::keyPressEvent(event);
    }
};

// Draws each slot's state in the right-edge strip that toggles it.
class SlotDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        QRect strip = option.rect;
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
    slotList->FSlotClicked = [this](int slot, bool atRightEdge) { slotClicked(slot, atRightEdge); };
    slots_ = slotList;
    listLabel->setBuddy(slots_);
    listColumn->addWidget(listLabel);
    listColumn->addWidget(slots_, 1);
    layout->addLayout(listColumn, 3);

    details_ = new QGroupBox(QStringLiteral("Details"), this);
    auto* grid = new QGridLayout(details_);
    auto* validator = new TypableTextValidator(this);
    auto* nameLabel = new QLabel(QStringLiteral("&Name:"), details_);
    name_ = new QLineEdit(details_);
    name_->setObjectName(QStringLiteral("name"));
    name_->setValidator(validator);
    nameLabel->setBuddy(name_);
    grid->addWidget(nameLabel, 0, 0);
    grid->addWidget(name_, 0, 1);
    auto* addressLabel = new QLabel(QStringLiteral("IP &Address:"), details_);
    address_ = new QLineEdit(details_);
    address_->setObjectName(QStringLiteral("address"));
    address_->setValidator(validator);
    addressLabel->setBuddy(address_);
    grid->addWidget(addressLabel, 1, 0);
    grid->addWidget(address_, 1, 1);

    // The local player's row: its text control port is the base port every port follows.
    basePortRow_ = new QWidget(details_);
    auto* baseLine = new QHBoxLayout(basePortRow_);
    baseLine->setContentsMargins(0, 0, 0, 0);
    auto* baseLabel = new QLabel(QStringLiteral("&Text Control Port:"), basePortRow_);
    basePort_ = new QLineEdit(basePortRow_);
    basePort_->setObjectName(QStringLiteral("basePort"));
    basePort_->setValidator(validator);
    baseLabel->setBuddy(basePort_);
    up_ = new QToolButton(basePortRow_);
    up_->setObjectName(QStringLiteral("basePortUp"));
    up_->setArrowType(Qt::UpArrow);
    up_->setAutoRepeat(true);
    down_ = new QToolButton(basePortRow_);
    down_->setObjectName(QStringLiteral("basePortDown"));
    down_->setArrowType(Qt::DownArrow);
    down_->setAutoRepeat(true);
    baseLine->addWidget(baseLabel);
    baseLine->addWidget(basePort_, 1);
    baseLine->addWidget(up_);
    baseLine->addWidget(down_);
    grid->addWidget(basePortRow_, 2, 0, 1, 2);
    connect(up_, &QToolButton::clicked, this, [this] { stepBasePort(1); });
    connect(down_, &QToolButton::clicked, this, [this] { stepBasePort(-1); });
    connect(basePort_, &QLineEdit::textChanged, this, [this] { updatePortLines(); });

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
    grid->setRowStretch(7, 1);
    connect(clear_, &QPushButton::clicked, this, [this] { clearDetails(); });
    connect(ok_, &QPushButton::clicked, this, [this] { applyDetails(); });
    layout->addWidget(details_, 2);

    // Enter in any field confirms the details.
    for (QLineEdit* field : {name_, address_, basePort_})
        field->installEventFilter(this);
    setTabOrder(slots_, name_);
    setTabOrder(name_, address_);
    setTabOrder(address_, basePort_);
    setTabOrder(basePort_, clear_);
    setTabOrder(clear_, ok_);

    details_->setEnabled(false);
    basePortRow_->hide();
    refresh();
}

bool PlayerManagerPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            applyDetails();
            return true;
        }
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
        const QString address = s == 0 ? QStringLiteral("Local player") : slot.IP;
        const QString text = slot.Name + u'\n' + address;
        const QString state = slot.Enabled ? EnabledText() : DisabledText();
        QListWidgetItem* item = slots_->item(s);
        if (item->text() != text)
            item->setText(text);
        if (item->data(kStateRole).toString() != state)
            item->setData(kStateRole, state);
    }
    if (!players) {
        CurSelectedIndex = -1;
        details_->setEnabled(false);
    }
}

void PlayerManagerPage::slotClicked(int slot, bool atRightEdge) {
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
    const QPointer<PlayerManagerPage> self(this);
    players->ToggleMSEnableState(slot);
    if (!self)
        return;
    ShowPendingWarnings(parts_);
    if (self)
        refresh();
}

void PlayerManagerPage::openDetails(int slot) {
    TPlayerConfiguration* players = parts_.playersNow();
    if (!players || slot < 0 || slot >= players->Count())
        return;
    const TMatrixSwitcherDetails& details = players->slot(slot);
    CurSelectedIndex = slot;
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
    basePort_->setText(QString::number(players->BaseControlPort()));
    updatePortLines();
}

void PlayerManagerPage::stepBasePort(int delta) {
    bool isNumber = false;
    int value = basePort_->text().trimmed().toInt(&isNumber);
    if (!isNumber)
        value = 0;
    basePort_->setText(QString::number(qBound(kBasePortStepMin, value + delta, kBasePortStepMax)));
}

void PlayerManagerPage::clearDetails() {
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
    const QPointer<PlayerManagerPage> self(this);
    const bool applied = players->ApplyDetails(slot, slot == 0 ? kLocalPlayerName : name,
                                               slot == 0 ? QString() : address, basePort_->text());
    if (!self)
        return;
    ShowPendingWarnings(parts_);
    if (!self)
        return;
    refresh();
    // Accepted details become what the slot shows; refused ones stay for the user to correct.
    if (applied)
        openDetails(slot);
}

QStringList PlayerManagerPage::portLines() const {
    QStringList lines;
    for (const QLabel* label : portLabels_) {
        if (label->isVisibleTo(details_))
            lines << label->text();
    }
    return lines;
}

void PlayerManagerPage::updatePortLines() {
    TPlayerConfiguration* players = parts_.playersNow();
    QStringList lines;
    if (players && CurSelectedIndex >= 0)
        lines = TPlayerConfiguration::DetailsPortLines(CurSelectedIndex, players->BaseControlPort(),
                                                       basePort_->text());
    for (int line = 0; line < 3; ++line) {
        portLabels_[line]->setVisible(line < lines.size());
        portLabels_[line]->setText(line < lines.size() ? lines[line] : QString());
    }
}

} // namespace velmor
