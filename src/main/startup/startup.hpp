#pragma once
// The start-up sequence, without GTK, so tests can link it headless.
