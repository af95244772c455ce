// The editor's find-and-replace bar: find next and previous (wrapping), replace the current
// match, replace all. Replacements are user edits, so they carry provenance.
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace quillvane::app {

class ProvenanceTextEdit;

class FindReplaceBar : public QWidget {
  Q_OBJECT

 public:
  explicit FindReplaceBar(ProvenanceTextEdit* edit, QWidget* parent = nullptr);

  // Shows the bar and focuses the search field with the selection as its text.
  void open();
  bool findNext(bool backward = false);
  bool replaceCurrent();
  int replaceAll();
  void setSearchText(const QString& text);
  void setReplacementText(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool currentSelectionMatches() const;

  ProvenanceTextEdit* edit_;
  QLineEdit* search_;
  QLineEdit* replacement_;
  QCheckBox* matchCase_;
  QLabel* status_;
};

}  // namespace quillvane::app
