// The arguments object of a page command, as a page sends it: decoded into every argument
// record the commands use, and each failure's message built, as the bridge answers it.
#include <nlohmann/json.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/decode.hpp"
#include "fuzz/fuzz_target.hpp"

namespace {

using namespace korvel::commands;

template <class... Records>
void decode_into_each(const nlohmann::json& args) {
  (
      [&] {
        auto decoded = decode_arguments<Records>("fuzz_command", args);
        if (!decoded) (void)decoded.error().message();
      }(),
      ...);
}

}  // namespace

KORVEL_FUZZ_TARGET(page_arguments) {
  auto args = nlohmann::json::parse(input, nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) return;
  using namespace args;
  decode_into_each<Name, Id, PluginId, Generation, OptionalGeneration, Measure, Path,
                   ExpectedVersion, Query, BarReply, ChooseFile, ExportTheme, FontList, AppIcon,
                   ImportTheme, InstallPluginZip, OpenContextMenu, OpenFlyout, Group, OpenTooltip,
                   Url, PinFlyout, PinShortcut, PinSpecial, PluginAction, PopupEvent, SaveTheme,
                   SaveThemeCopy, Enabled, BarGeometry, BarRevealed, InputShape, OverlayPointer,
                   Notice, StoreDetail, StoreInstallPlugin, StoreInstallTheme, StoreThemePreview,
                   SurfaceReady, UiLog, UpdateConfig, WriteThemeCopy>(args);
}
