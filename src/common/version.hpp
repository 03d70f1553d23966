#pragma once
// The version text of this build: "0.5.4", followed by " git commit <id>" when the build knows its commit.
extern const char* const TOVRIN_VERSION;
