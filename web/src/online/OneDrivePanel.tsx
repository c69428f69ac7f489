// The OneDrive sign-in panel of the add-publication dialog: shown instead of the file list while a OneDrive source
// is not authorized; the device code and its address once an authorization runs, else the button that starts one.
import type { TranslateFunction } from "../i18n/useI18n";
import { type DeviceAuthorization, DIALOG_KEY } from "./onlineImportModel";

interface Props {
  device: DeviceAuthorization | null;
  busy: boolean;
  t: TranslateFunction;
  onStart: () => void;
}

export function OneDrivePanel({ device, busy, t, onStart }: Props) {
  const d = (key: string) => t(DIALOG_KEY + key);
  return (
    <div className="onedrive-authorization">
      <h3>{d("connectOnedrive")}</h3>
      <p>{d("authorizeWithAMicrosoftDeviceCodeOnlyReadOnlyFile")}</p>
      {device ? (
        <>
          {/* The address comes from the network: only an https one becomes a link to the system browser. */}
          {device.verificationUri.startsWith("https://") ? (
            <a href={device.verificationUri} target="_blank" rel="noreferrer">
              {device.verificationUri}
            </a>
          ) : (
            <span>{device.verificationUri}</span>
          )}
          <div className="device-code">{device.userCode}</div>
          <button
            type="button"
            onClick={() => void navigator.clipboard?.writeText(device.userCode).catch(() => undefined)}
          >
            {d("copyCode")}
          </button>
        </>
      ) : (
        <button type="button" className="primary" disabled={busy} onClick={onStart}>
          {d("startAuthorization")}
        </button>
      )}
    </div>
  );
}
