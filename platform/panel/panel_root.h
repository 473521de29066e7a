// The panel root: the host folder that stands for the panel's file system.
// Panel paths ("\Flash Storage\...", "\Storage Card\...") live below it, as do
// the registry store, the battery-backed SRAM file and the run folder where
// processes of one panel meet. Named kernel objects are scoped to it too, so
// that two panels (or two tests) on one host never see each other's objects.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// The root folder. Chosen, in this order, by setPanelRoot(), the environment
// variable QZ_PANEL_ROOT, or "panel" beside the running executable.
std::filesystem::path panelRoot();

// Sets the root for this process (and, through the environment, for the
// processes it starts). Creates the folder when it is missing.
void setPanelRoot(const std::filesystem::path& root);

// Reads "--panel-root=<dir>" or "--panel-root <dir>" from a command line and
// removes it; returns true when found.
bool takePanelRootArgument(int& argc, char** argv);

// A short tag that names this panel's kernel-object namespace: QZ_OBJECT_SCOPE
// when set, otherwise derived from the canonical panel root.
std::string objectScope();

// The folder of the running executable.
std::filesystem::path executableFolder();

// The running executable's own file (its full host path); empty when the system does not say.
std::filesystem::path executablePath();

}  // namespace platform
