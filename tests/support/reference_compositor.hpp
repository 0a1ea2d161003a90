#pragma once
// Placeholder: the step-by-step reference compositor is written here.
