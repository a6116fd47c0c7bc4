/*
 * Shows and edits the options object's view tabs and its two behaviour flags. The constructor
 * builds one group of boxes per view from TFrame2's bit lists. Each box's toggle calls the
 * matching TFrame2 setter, and the options object is looked up at that moment, so a missing one
 * turns the toggle into a no-op. load() shows the stored values with signals blocked, so showing
 * them writes nothing back. The box lookups let callers find a tab's box by its bit.
 */
#include "desktop/config_preferences_page.h"

#include "base/options.h"
#include "remote/xml_protocol.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace velmor {

namespace {

// A view's tab by bit: bit 1 << i is browse source i, and carries its name.
QString tabName(std::int32_t bit) {
    // Bit 1 << i names source i, so bit 4 gets kXmlSourceNames[2]; a bit with no single matching
    // source, such as 3, gets an empty caption.
    for (size_t source = 0; source < kXmlSourceNames.size(); ++source) {
        if (bit == std::int32_t(1) << source)
            return kXmlSourceNames[source];
    }
    return {};
}

} // namespace

// Built once on first call, so the returned reference stays valid for the rest of the program.
const QString& PreferencesPage::StartMusicCaption() {
    static const QString text =
        QStringLiteral("&Start playing when music is added to an empty queue");
    return text;
}

const QString& PreferencesPage::CompilationsCaption() {
    static const QString text =
        QStringLiteral("Split compilation albums by track a&rtist in the artist view");
    return text;
}

PreferencesPage::PreferencesPage(ConfigurationParts parts, QWidget* parent)
    : QWidget(parent), parts_(std::move(parts)) {
    auto* layout = new QVBoxLayout(this);
    auto* tabs = new QHBoxLayout;
    // One group of tab boxes; each box hands its change to the options object.
    using SetBox = void (TFrame2::*)(std::int32_t, bool);
    // Generic over the bit list's container type; setBox picks which TFrame2 setter this group's
    // boxes call.
    const auto tabGroup = [&](const QString& title, const QString& prefix, const auto& bits,
                              std::vector<TabBox>& boxes, SetBox setBox) {
        auto* group = new QGroupBox(title, this);
        auto* groupLayout = new QVBoxLayout(group);
        for (const std::int32_t bit : bits) {
            auto* box = new QCheckBox(tabName(bit), group);
            // The object name is the prefix plus the bit, for example "listViewTab4".
            box->setObjectName(prefix + QString::number(bit));
            groupLayout->addWidget(box);
            boxes.push_back({bit, box});
            // bit and setBox are copied into the handler, because the lambda's parameters are gone
            // by the time a box is toggled.
            connect(box, &QCheckBox::toggled, this, [this, bit, setBox](bool on) {
                if (TFrame2* options = parts_.optionsNow())
                    (options->*setBox)(bit, on);
            });
        }
        groupLayout->addStretch(1);
        return group;
    };
    auto* listGroup = tabGroup(QStringLiteral("List View Tabs"), QStringLiteral("listViewTab"),
                               TFrame2::kListViewTabBits, listBoxes_, &TFrame2::SetListViewTabBox);
    auto* artGroup = tabGroup(QStringLiteral("Art View Tabs"), QStringLiteral("artViewTab"),
                              TFrame2::kArtViewTabBits, artBoxes_, &TFrame2::SetArtViewTabBox);
    tabs->addWidget(listGroup);
    tabs->addWidget(artGroup);
    tabs->addStretch(1);
    layout->addLayout(tabs);

    startMusic_ = new QCheckBox(StartMusicCaption(), this);
    startMusic_->setObjectName(QStringLiteral("startMusic"));
    compilations_ = new QCheckBox(CompilationsCaption(), this);
    compilations_->setObjectName(QStringLiteral("separateCompilations"));
    layout->addWidget(startMusic_);
    layout->addWidget(compilations_);
    layout->addStretch(1);
    connect(startMusic_, &QCheckBox::toggled, this, [this](bool on) {
        if (TFrame2* options = parts_.optionsNow())
            options->SetStartMusicBox(on);
    });
    // Re-sorts the whole library through the options' change event.
    connect(compilations_, &QCheckBox::toggled, this, [this](bool on) {
        if (TFrame2* options = parts_.optionsNow())
            options->SetCompilationsBox(on);
    });
    // Must run after startMusic_ and compilations_ are created, because load() dereferences both.
    load();
}

QCheckBox* PreferencesPage::listViewBox(std::int32_t bit) const {
    // A linear search that returns the first box with this bit, or null when the list view has
    // none.
    for (const TabBox& tab : listBoxes_) {
        if (tab.bit == bit)
            return tab.box;
    }
    return nullptr;
}

QCheckBox* PreferencesPage::artViewBox(std::int32_t bit) const {
    for (const TabBox& tab : artBoxes_) {
        if (tab.bit == bit)
            return tab.box;
    }
    return nullptr;
}

void PreferencesPage::load() {
    const TFrame2* options = parts_.optionsNow();
    // Showing what is stored is not a change: no box may write it back.
    const auto show = [options](QCheckBox* box, bool checked) {
        const QSignalBlocker quiet(box);
        box->setChecked(checked);
        box->setEnabled(options != nullptr);
    };
    // With no options object every box shows unchecked and is disabled.
    for (const TabBox& tab : listBoxes_)
        show(tab.box, options && options->ListViewTabBox(tab.bit));
    for (const TabBox& tab : artBoxes_)
        show(tab.box, options && options->ArtViewTabBox(tab.bit));
    show(startMusic_, options && options->StartMusicBox());
    show(compilations_, options && options->CompilationsBox());
}

} // namespace velmor
