// The window's undo history as the document sees it.
#pragma once

#include <string_view>

namespace quillvane::app {

class UndoRegistrar {
 public:
  virtual ~UndoRegistrar() = default;
  // Records a named step whose undo does nothing; its effect is that the document counts
  // as changed.
  virtual void registerNoOpUndo(std::string_view actionName) = 0;
};

}  // namespace quillvane::app
