#pragma once

// Whether the process runs with app package identity. Computed once per process.
bool HasPackageIdentity();
