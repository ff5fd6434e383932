// The SHAPE input region of one X window, on any Xlib connection: the window operations
// use GDK's, tests also a display of their own.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "app/platform/input_shape.hpp"

typedef struct _XDisplay Display;

namespace korvel::platform::x11 {

// The once-only warning of a display without SHAPE. The process has one (see
// process_input_shape_warning); safe against concurrent first calls.
class InputShapeWarning {
 public:
  void warn(std::size_t rect_count);

 private:
  std::once_flag once_;
};
InputShapeWarning& process_input_shape_warning();

enum class ShapeOutcome : unsigned char { kShaped, kUnsupported };
enum class ShapeSupport : unsigned char { kMissing, kPresent };

// Whether the server of `display` has the SHAPE extension.
ShapeSupport query_shape_support(Display* display);

// Sets the input region of `window` to `rects` (page pixels times `scale`). Without SHAPE
// (`support`, as query_shape_support answered for `display`) it changes nothing, warns
// through `warning` and answers kUnsupported.
ShapeOutcome shape_input(Display* display, unsigned long window, const std::vector<PageRect>& rects,
                         int scale, InputShapeWarning& warning, ShapeSupport support);
// Gives the whole window input again (the default region).
ShapeOutcome clear_input_shape(Display* display, unsigned long window, InputShapeWarning& warning,
                               ShapeSupport support);

}  // namespace korvel::platform::x11
