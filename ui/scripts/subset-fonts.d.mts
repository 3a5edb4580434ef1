export const FONT_NAMES: string[];
export function pageCodePoints(): number[];
export function subsetFonts(folder: string): Promise<void>;
