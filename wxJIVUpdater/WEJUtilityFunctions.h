#pragma once
// The main program's free utility functions. Each topic lives in a module of its own;
// this header gathers them for the callers that include the utility module as a whole.
