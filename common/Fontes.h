#pragma once

// The windows are designed with the Windows fonts "MS Sans Serif", "Arial" and "System"; here they are drawn with
// Liberation Sans, which has Arial's metrics. Call once after the application object exists, before any window.
void InstalaSubstituicoesDeFontes();
