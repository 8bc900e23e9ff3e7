// The label box of the add dialog and of an RSS filter: an editable drop-down that offers
// the labels the torrent list offers. GUI thread.
#pragma once

class QComboBox;

namespace ke {

// Refills `box` with the persistent labels, a separator, and the labels the listed
// torrents carry (collect_labels), keeping its edit text. Any other label may be typed.
void fill_label_box(QComboBox* box);

}  // namespace ke
