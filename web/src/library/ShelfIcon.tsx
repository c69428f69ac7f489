// Shelf icons: the eight values a shelf may carry, their fixed labels, and the drawing; an unknown value draws the
// "books" icon.
import type { ReactElement } from "react";

export const SHELF_ICONS = [
  { value: "books", label: "藏书" },
  { value: "bookmark", label: "书签" },
  { value: "heart", label: "喜欢" },
  { value: "star", label: "收藏" },
  { value: "compass", label: "探索" },
  { value: "lightbulb", label: "灵感" },
  { value: "folder", label: "目录" },
  { value: "sparkles", label: "精选" },
] as const;

export const SHELF_COLORS = ["#5F8F7F", "#D47763", "#6F87A6", "#9A7EA8", "#B18A55", "#6F9B66"] as const;

const PATHS: Record<string, ReactElement> = {
  books: (
    <>
      <path d="M4 4h4v16H4z" />
      <path d="M10 4h4v16h-4z" />
      <path d="M16.5 5l3.5 1-3.7 14-3.5-1z" />
    </>
  ),
  bookmark: <path d="M6 3h12v18l-6-4-6 4z" />,
  heart: <path d="M12 20s-7-4.4-9-9a4.5 4.5 0 0 1 9-2 4.5 4.5 0 0 1 9 2c-2 4.6-9 9-9 9z" />,
  star: <path d="M12 3l2.8 5.7 6.2.9-4.5 4.4 1.1 6.2L12 17.3 6.4 20.2l1.1-6.2L3 9.6l6.2-.9z" />,
  compass: (
    <>
      <circle cx="12" cy="12" r="9" />
      <path d="M15.5 8.5l-2 5-5 2 2-5z" />
    </>
  ),
  lightbulb: (
    <>
      <path d="M9 18h6M10 21h4" />
      <path d="M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2.1h5c0-.9.4-1.6 1-2.1A6 6 0 0 0 12 3z" />
    </>
  ),
  folder: <path d="M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z" />,
  sparkles: (
    <>
      <path d="M10 3l1.8 4.7L16.5 9.5l-4.7 1.8L10 16l-1.8-4.7L3.5 9.5l4.7-1.8z" />
      <path d="M18 14l.9 2.1 2.1.9-2.1.9L18 20l-.9-2.1-2.1-.9 2.1-.9z" />
    </>
  ),
};

export function ShelfIcon({ icon, size = 16, color }: { icon: string; size?: number; color?: string }) {
  const known = Object.hasOwn(PATHS, icon) ? icon : "books";
  return (
    <svg
      className="shelf-icon"
      data-icon={known}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke={color ?? "currentColor"}
      strokeWidth={1.9}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      {PATHS[known]}
    </svg>
  );
}
