#pragma once
// Placeholder: a private Xvfb display for tests is written here.
