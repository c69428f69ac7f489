// The account panel's side of changing the avatar: the file choice (the native dialog in the desktop host, a
// hidden file input in the browser preview), the host's preparation of the picked file, the crop source handed to
// the crop dialog, and the upload of the cropped square. The panel stays the owner of busy, the error line and
// the account; a crop source that is an object URL made here is revoked when it is replaced or the panel closes.
import { type ChangeEvent, type RefObject, useEffect, useRef, useState } from "react";
import { dialogPaths, isHostAvailable, openFileDialog } from "../bridge/hostBridge";
import type { TranslateFunction } from "../i18n/useI18n";
import { showToast } from "../ui/feedback";
import { type ReaderAccountDto, readerApi } from "../services/readerApi";
import { AVATAR_SOURCE_EXTENSIONS, blobToDataUrl, preparedImageBlob, previewFileRefusal } from "./avatarImage";

export interface AvatarChangeOwner {
  t: TranslateFunction;
  live: RefObject<boolean>;
  setBusy: (busy: boolean) => void;
  setErrorText: (text: string) => void;
  /** Shows a failure in the error line and as an error toast. */
  fail: (error: unknown) => void;
  onUploaded: (account: ReaderAccountDto) => void;
}

export interface AvatarChange {
  /** The picture the crop dialog shows; the dialog exists while there is one. */
  cropSource: string | undefined;
  previewInput: RefObject<HTMLInputElement | null>;
  /** Starts a file choice: the avatar button, and the dialog's choice of another picture. */
  choose: () => void;
  onPreviewFile: (event: ChangeEvent<HTMLInputElement>) => void;
  confirm: (blob: Blob) => Promise<void>;
  cancel: () => void;
}

export function useAvatarChange(owner: AvatarChangeOwner): AvatarChange {
  const [cropSource, setCropSource] = useState<string>();
  const previewInput = useRef<HTMLInputElement>(null);
  const latest = useRef(owner);
  latest.current = owner;

  useEffect(() => {
    if (!cropSource?.startsWith("blob:")) return;
    return () => URL.revokeObjectURL(cropSource);
  }, [cropSource]);

  const chooseInHost = async () => {
    const { t, live, setBusy, setErrorText, fail } = latest.current;
    setBusy(true);
    setErrorText("");
    try {
      const chosen = dialogPaths(
        await openFileDialog({
          multiple: false,
          directory: false,
          filters: [{ name: t("component.readerAccountPanel.avatarImage"), extensions: AVATAR_SOURCE_EXTENSIONS }],
        }),
      );
      if (chosen.length === 0 || !live.current) return;
      const prepared = await readerApi.prepareReaderAvatar(chosen[0]!);
      const url = await blobToDataUrl(preparedImageBlob(prepared));
      if (live.current) setCropSource(url);
    } catch (error) {
      fail(error);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const choose = () => {
    if (isHostAvailable()) void chooseInHost();
    else previewInput.current?.click();
  };

  const onPreviewFile = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // The same file may be picked again after a refusal or a cancelled crop.
    event.target.value = "";
    if (!file) return;
    latest.current.setErrorText("");
    const refusal = previewFileRefusal(file);
    if (refusal) latest.current.fail(new Error(refusal));
    else setCropSource(URL.createObjectURL(file));
  };

  const confirm = async (blob: Blob) => {
    const { t, live, setBusy, setErrorText, fail, onUploaded } = latest.current;
    setBusy(true);
    setErrorText("");
    try {
      const next = await readerApi.uploadReaderAvatar(blob);
      if (!live.current) return;
      setCropSource(undefined);
      onUploaded(next);
      showToast(t("component.readerAccountPanel.avatarUpdated"));
    } catch (error) {
      // The dialog stays open on the same picture, so the user can try again or choose another.
      fail(error);
    } finally {
      if (live.current) setBusy(false);
    }
  };

  return { cropSource, previewInput, choose, onPreviewFile, confirm, cancel: () => setCropSource(undefined) };
}
