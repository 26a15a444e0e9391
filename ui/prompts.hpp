// The one seam between the dialogs and the person in front of them: message
// boxes and the system's file chooser. The desktop build shows real Qt
// dialogs; the widget tests install a recorder that answers on cue, so every
// message text and caption can be checked without a person. Cost: none beyond
// the dialogs themselves.
#pragma once
#include <QString>

class QWidget;

namespace parvex::ui {

enum class MsgButtons { Ok, YesNo };
enum class MsgIcon { None, Information, Question, Warning };
enum class MsgAnswer { Ok, Yes, No };
enum class FileChoice { Open, Save };

class Prompts {
 public:
  virtual ~Prompts() = default;
  // Shows text with caption and waits for the answer.
  virtual MsgAnswer Message(QWidget* parent, const QString& text, const QString& caption, MsgButtons buttons,
                            MsgIcon icon) = 0;
  // Full path of the chosen file, or an empty string when the user cancelled.
  // Open: the file must exist. Save: the folder must exist; no overwrite question.
  virtual QString ChooseFile(QWidget* parent, FileChoice kind) = 0;
};

// Real dialogs: QMessageBox and QFileDialog with the filters
// "Text Files (*.txt)" and "All Files (*)".
class DesktopPrompts final : public Prompts {
 public:
  MsgAnswer Message(QWidget* parent, const QString& text, const QString& caption, MsgButtons buttons,
                    MsgIcon icon) override;
  QString ChooseFile(QWidget* parent, FileChoice kind) override;
};

// The filter string of every file chooser.
inline constexpr const char* FileFilter = "Text Files (*.txt);;All Files (*)";

// Caption of a message box that names none: the program file's name without
// its extension.
QString AppTitle();

}  // namespace parvex::ui
