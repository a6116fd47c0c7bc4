// The "Preferences" page of the configuration window: which tabs the list and art views show,
// whether music starts when it is added to an empty queue, and whether compilations are split
// by artist. Each box hands its change to the options object, which stores it and tells the
// views. Main thread only.
//
// Ownership: owns its widgets only; the options object is looked up through the parts' getter.
#pragma once

#include "desktop/config_parts.h"

#include <QWidget>

#include <cstdint>
#include <vector>

class QCheckBox;

namespace velmor {

class PreferencesPage : public QWidget {
public:
    static const QString& StartMusicCaption();
    static const QString& CompilationsCaption();

    PreferencesPage(ConfigurationParts parts, QWidget* parent = nullptr);

    // Shows the options as they are now.
    void load();

    // The box of a list view or art view tab, by its bit; null for a bit without one.
    QCheckBox* listViewBox(std::int32_t bit) const;
    QCheckBox* artViewBox(std::int32_t bit) const;
    QCheckBox& startMusicBox() { return *startMusic_; }
    QCheckBox& compilationsBox() { return *compilations_; }

private:
    struct TabBox {
        std::int32_t bit;
        QCheckBox* box;
    };

    ConfigurationParts parts_;
    std::vector<TabBox> listBoxes_;
    std::vector<TabBox> artBoxes_;
    QCheckBox* startMusic_ = nullptr;
    QCheckBox* compilations_ = nullptr;
};

} // namespace velmor
