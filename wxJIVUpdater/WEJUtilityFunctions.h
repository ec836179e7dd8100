#pragma once
// The main program's free utility functions. Each topic lives in a module of its own;
// this header gathers them for the callers that include the utility module as a whole.
#include "VersionCompare.h"
#include "ProgramFolders.h"
#include "ConfigData.h"
#include "NurvInterface.h"
#include "PreferenceFiles.h"
#include "RegistryAccess.h"
#include "ModuleSettings.h"
#include "ProcessRunner.h"
#include "CurlCommands.h"
#include "PrintServerFacts.h"
#include "Prerequisites.h"
#include "SystemProbes.h"
#include "PackageFolders.h"
#include "RestartMarkers.h"
#include "AnalyticsConsent.h"
