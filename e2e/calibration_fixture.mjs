// A radiometric calibration placed beside the program for a simulated spectrometer, as the
// calibration view would have saved it: a flat response of 1e-4 µW·s/nm per count over the
// visible band, on the device's own wavelengths.
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";

export function placeFlatCalibration(appDir, serial, wavelengths) {
  const folder = path.join(appDir, "basic", serial, "calibration");
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    path.join(folder, "radiometric_cal.json"),
    JSON.stringify({
      deviceSerial: serial,
      deviceModel: "QUZ-UV2048",
      wavelengths,
      responseCoefficients: wavelengths.map(() => 1e-4),
      standardLampFile: "e2e.lmp",
      validWavelengthRange: { min: 380, max: 780 },
      capturedAt: new Date().toISOString(),
      params: { integrationTimeMs: 10, averageCount: 1, smoothingCount: 1 },
    }),
  );
}
