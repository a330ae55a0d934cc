// Package initialisation: signatures, CRC table, package file, integrity check, work buffers,
// message table, configuration block, end record.
#pragma once

// Runs every step; returns only when all succeeded (each failure is a fatal error).
void package_init();
