import type { SVGProps } from 'react';

// Window glyphs drawn on a 10 px grid so their 1 px strokes stay crisp at 1x; every other icon
// comes from lucide-react.

type IconProps = SVGProps<SVGSVGElement>;

function WindowGlyph({ children, ...props }: IconProps) {
  return (
    <svg
      viewBox="0 0 10 10"
      width={10}
      height={10}
      fill="none"
      stroke="currentColor"
      strokeWidth={1}
      aria-hidden="true"
      focusable="false"
      {...props}
    >
      {children}
    </svg>
  );
}

export function MinimizeIcon(props: IconProps) {
  return (
    <WindowGlyph {...props}>
      <path d="M0 5.5h10" />
    </WindowGlyph>
  );
}

export function MaximizeIcon(props: IconProps) {
  return (
    <WindowGlyph {...props}>
      <rect x={0.5} y={0.5} width={9} height={9} rx={1} />
    </WindowGlyph>
  );
}

export function CloseIcon(props: IconProps) {
  return (
    <WindowGlyph {...props}>
      <path d="m0.5 0.5 9 9M9.5 0.5l-9 9" />
    </WindowGlyph>
  );
}
