// The line icons of the import dialogs, drawn in the outline style of the rest of the interface (24-unit grid,
// round caps, current colour). Decorative only: each is hidden from assistive technology.
import type { ReactNode } from "react";

function Icon({ size = 18, name, children }: { size?: number; name: string; children: ReactNode }) {
  return (
    <svg
      className={`icon icon-${name}`}
      data-icon={name}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

type IconProps = { size?: number };

export const XIcon = ({ size }: IconProps) => (
  <Icon size={size} name="x">
    <path d="M18 6 6 18M6 6l12 12" />
  </Icon>
);

export const HistoryIcon = ({ size }: IconProps) => (
  <Icon size={size} name="history">
    <path d="M3 12a9 9 0 1 0 3-6.7L3 8" />
    <path d="M3 3v5h5M12 7v5l4 2" />
  </Icon>
);

export const BookOpenIcon = ({ size }: IconProps) => (
  <Icon size={size} name="book-open">
    <path d="M2 4h6a4 4 0 0 1 4 4v13a3 3 0 0 0-3-3H2zM22 4h-6a4 4 0 0 0-4 4v13a3 3 0 0 1 3-3h7z" />
  </Icon>
);

export const BookCheckIcon = ({ size }: IconProps) => (
  <Icon size={size} name="book-check">
    <path d="M4 19.5V4.5A2.5 2.5 0 0 1 6.5 2H20v20H6.5a2.5 2.5 0 0 1 0-5H20" />
    <path d="m9 9.5 2 2 4-4" />
  </Icon>
);

export const Trash2Icon = ({ size }: IconProps) => (
  <Icon size={size} name="trash-2">
    <path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6M10 11v6M14 11v6" />
  </Icon>
);

export const HardDriveIcon = ({ size }: IconProps) => (
  <Icon size={size} name="hard-drive">
    <path d="M22 12H2M5.5 5h13L22 12v6a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2v-6zM6 16h.01M10 16h.01" />
  </Icon>
);

export const CloudIcon = ({ size }: IconProps) => (
  <Icon size={size} name="cloud">
    <path d="M17.5 19H9a7 7 0 1 1 6.7-9h1.8a4.5 4.5 0 1 1 0 9z" />
  </Icon>
);

export const FolderOpenIcon = ({ size }: IconProps) => (
  <Icon size={size} name="folder-open">
    <path d="M3 19V5a2 2 0 0 1 2-2h4l2 3h7a2 2 0 0 1 2 2v2M3 19l3-8h16l-3 8z" />
  </Icon>
);

export const FilesIcon = ({ size }: IconProps) => (
  <Icon size={size} name="files">
    <path d="M15 2H9a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h9a2 2 0 0 0 2-2V7zM15 2v5h5M3 7v13a2 2 0 0 0 2 2h10" />
  </Icon>
);

export const LoaderIcon = ({ size }: IconProps) => (
  <Icon size={size} name="loader">
    <path d="M21 12a9 9 0 1 1-6.2-8.6" />
  </Icon>
);
