/*
 * Builds the settings form and ties each control directly to a stored setting. Controls are filled
 * from the settings before their change signals are connected, so opening the dialog writes
 * nothing back. After that each change is stored at once, with no step to confirm or undo it. The
 * microphone choice is the exception to the settings store: it is read from and sent to the device
 * list, which may be null.
 */
#include "app/shell/settings-dialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/shell/app-settings.h"
#include "app/shell/input-device-list.h"

namespace quillvane::app {
namespace keys = settings_keys;
namespace {

// Adds a titled group to the parent layout and returns its form for the caller to fill. The group
// ends up owned by the dialog, so nothing here needs deleting.
QFormLayout* section(QVBoxLayout* parent, const QString& title, int spacing) {
  auto* box = new QGroupBox(title);
  auto* form = new QFormLayout(box);
  form->setVerticalSpacing(spacing);
  form->setLabelAlignment(Qt::AlignLeft);
  form->setContentsMargins(8, 4, 8, 4);
  parent->addWidget(box);
  return form;
}

QLabel* rowLabel(const QString& text) {
  auto* label = new QLabel(text);
  // One fixed width for all row labels keeps the fields lined up across the separate groups.
  label->setFixedWidth(120);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return label;
}

void paintSwatch(QPushButton* button, const QColor& colour) {
  // The same text serves as caption and style colour, with alpha first: opaque black is #ff000000,
  // and half-transparent black is about #80000000.
  button->setText(colour.name(QColor::HexArgb));
  button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; }").arg(colour.name(QColor::HexArgb)));
}

}  // namespace

SettingsDialog::SettingsDialog(AppSettings& settings, InputDeviceList* devices, QWidget* parent)
    : QDialog(parent), settings_(settings), devices_(devices) {
  setWindowTitle(tr("Settings"));
  resize(520, 540);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);

  QFormLayout* fonts = section(layout, QStringLiteral("Font Settings"), 12);
  auto* family = new QComboBox;
  family->setObjectName(QStringLiteral("fontFamily"));
  QStringList families = QFontDatabase::families();
  families.sort();
  // Added after the sort so that it stays on top, at index 0.
  family->addItem(QStringLiteral("System"));
  family->addItems(families);
  // The list cannot be edited, so a stored family that is not installed matches nothing and
  // "System" stays selected. The stored name is kept until the user picks another.
  family->setCurrentText(settings_.stringOr(keys::kFontFamily, QStringLiteral("System")));
  connect(family, &QComboBox::currentTextChanged, this,
          [this](const QString& text) { settings_.setString(keys::kFontFamily, text); });
  fonts->addRow(rowLabel(QStringLiteral("Font Family")), family);

  auto* sizeRow = new QWidget;
  auto* sizeLayout = new QHBoxLayout(sizeRow);
  sizeLayout->setContentsMargins(0, 0, 0, 0);
  sizeLayout->setSpacing(8);
  auto* slider = new QSlider(Qt::Horizontal);
  slider->setObjectName(QStringLiteral("fontSize"));
  slider->setRange(8, 72);
  slider->setSingleStep(1);
  auto* sizeValue = new QLabel;
  sizeValue->setFixedWidth(35);
  sizeValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  sizeValue->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The setting is a double but the slider works in whole points, so a stored 14.5 is shown as 14.
  // The stored value changes only when the slider moves.
  const int size = static_cast<int>(settings_.doubleOr(keys::kFontSize, 14.0));
  slider->setValue(size);
  sizeValue->setText(QString::number(size));
  // Runs for every step while dragging, so the label and the stored size follow the slider live.
  connect(slider, &QSlider::valueChanged, this, [this, sizeValue](int value) {
    sizeValue->setText(QString::number(value));
    settings_.setDouble(keys::kFontSize, value);
  });
  sizeLayout->addWidget(slider, 1);
  sizeLayout->addWidget(sizeValue);
  fonts->addRow(rowLabel(QStringLiteral("Font Size")), sizeRow);
  fonts->addRow(rowLabel(QStringLiteral("Font Color")), colourButton(keys::kFontColor, Qt::black));

  QFormLayout* appearance = section(layout, QStringLiteral("Appearance"), 6);
  appearance->addRow(rowLabel(QStringLiteral("Background Color")), colourButton(keys::kBackgroundColor, Qt::white));

  QFormLayout* audio = section(layout, QStringLiteral("Audio Recording"), 8);
  // The last argument is the state shown when nothing has been stored: microphone off, the other
  // four on.
  audio->addRow(toggle(QStringLiteral("Transcribe Microphone Audio"), keys::kRecordMicAudio, false));
  audio->addRow(toggle(QStringLiteral("Transcribe System Audio"), keys::kRecordSystemAudio, true));
  audio->addRow(toggle(QStringLiteral("Enable Echo Cancellation"), keys::kEnableEchoCancellation, true));
  audio->addRow(toggle(QStringLiteral("Save Audio to File"), keys::kSaveAudioToFile, true));
  audio->addRow(toggle(QStringLiteral("Show Speaker IDs"), keys::kShowSpeakerIds, true));
  auto* microphone = new QComboBox;
  microphone->setObjectName(QStringLiteral("microphone"));
  microphone->addItem(QStringLiteral("System Default"));
  // The separator takes up an index of its own, so devices start at index 2 and must be looked up
  // by their data, not by position.
  microphone->insertSeparator(1);
  if (devices_) {
    for (const InputDeviceEntry& device : devices_->devices()) {
      // The uid is stored as item data because names are for display and could be the same for two
      // devices.
      microphone->addItem(device.isDefault ? device.name + QStringLiteral(" (default)") : device.name, device.uid);
    }
    const std::optional<QString> selected = devices_->selectedDeviceUid();
    // No selection means row 0. A selected device that is no longer present gives -1, which the
    // next line also turns into row 0, without changing the stored choice.
    const int index = selected ? microphone->findData(*selected) : 0;
    microphone->setCurrentIndex(index < 0 ? 0 : index);
  }
  connect(microphone, &QComboBox::currentIndexChanged, this, [this, microphone](int index) {
    // Without a device list the box holds only the system default, and there is nowhere to send a
    // choice.
    if (!devices_) return;
    const QVariant uid = microphone->itemData(index);
    // Row 0 carries no data, so choosing it clears the selection instead of naming a device.
    devices_->selectDevice(uid.isValid() ? std::optional<QString>(uid.toString()) : std::nullopt);
  });
  audio->addRow(rowLabel(QStringLiteral("Microphone")), microphone);
  // Takes up the spare height, so the groups stay together at the top when the dialog grows.
  layout->addStretch(1);
}

// The click handler keeps `key` as a bare pointer, so it must stay valid for as long as the button
// does; the constants passed here do.
QPushButton* SettingsDialog::colourButton(const char* key, const QColor& defaultColour) {
  auto* button = new QPushButton;
  button->setObjectName(QString::fromLatin1(key));
  paintSwatch(button, settings_.colorOr(key, defaultColour));
  connect(button, &QPushButton::clicked, this, [this, button, key, defaultColour] {
    // The setting is read again at each click, so the picker opens on the latest colour, not the
    // one from when the button was made.
    const QColor chosen =
        QColorDialog::getColor(settings_.colorOr(key, defaultColour), this, QString(), QColorDialog::ShowAlphaChannel);
    // Cancelling the picker returns an invalid colour; the setting and the swatch then stay as
    // they are.
    if (!chosen.isValid()) return;
    settings_.setColor(key, chosen);
    paintSwatch(button, chosen);
  });
  return button;
}

// Works like colourButton: the key also names the widget and must outlive it, as the handler keeps
// only the pointer.
QCheckBox* SettingsDialog::toggle(const QString& title, const char* key, bool defaultValue) {
  auto* box = new QCheckBox(title);
  box->setObjectName(QString::fromLatin1(key));
  // Set before the connection is made, so showing a default does not store it as if the user had
  // chosen it.
  box->setChecked(settings_.boolOr(key, defaultValue));
  connect(box, &QCheckBox::toggled, this, [this, key](bool on) { settings_.setBool(key, on); });
  return box;
}

}  // namespace quillvane::app
