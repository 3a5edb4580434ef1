// Every sentence the page shows, in both languages. The characters (quotes, apostrophes,
// ellipses, dashes) are deliberate; keep them when editing. In the Ukrainian texts a no-break
// space (U+00A0) follows every one-letter preposition or conjunction, so that none ends a line.

import type { ThemeChoice } from './theme';

export type Lang = 'uk' | 'en';

export interface KindTexts {
  title: string;
  text: string;
  goal: string;
  detail: string;
}

/** A project's setting that builds its site for a sub-path, and the file that sets it. */
export interface SubPathSetting {
  name: string;
  file: string;
}

export interface Texts {
  title: string;
  loading: string;
  /** The theme switch: each choice's name, and the tooltip that names the choice a click gives. */
  themes: Record<ThemeChoice, string>;
  themeHint: (current: string, next: string) => string;
  copy: string;
  copied: string;
  githubTitle: string;
  githubText: string;
  githubButton: string;
  githubWaiting: string;
  githubBrowserHint: string;
  githubMoreTitle: string;
  githubMoreText: string;
  githubSkip: string;
  githubCodeTitle: string;
  githubCodeText: string;
  githubPage: string;
  listTitle: string;
  listText: string;
  signedInAs: (login: string) => string;
  current: string;
  published: string;
  private: string;
  search: string;
  emptyTitle: string;
  emptyText: string;
  refresh: string;
  changed: (when: string) => string;
  publishPublic: string;
  publishPublicHint: string;
  publishPrivate: string;
  publishPrivateHint: string;
  makePublic: string;
  makePrivate: string;
  openSite: string;
  autoOn: string;
  autoOnHint: string;
  updateSite: string;
  updateSiteHint: string;
  workingTitle: string;
  workingText: string;
  buildHint: string;
  toolsHint: string;
  approveHint: string;
  approveButton: string;
  /** Said by screen readers after a finished step, whose mark they do not read. */
  stepDone: string;
  doneTitle: string;
  doneText: string;
  doneManualText: string;
  open: string;
  password: string;
  passwordHint: string;
  toList: string;
  deleting: string;
  countdown: (seconds: number) => string;
  deletedManual: string;
  deleteNotInstalled: string;
  deleteFailed: string;
  errorTitle: string;
  details: string;
  tryAgain: string;
  back: string;
  openOnGithub: string;
  fallbackHint: string;
  fallbackButton: string;
  problemUnknown: string;
  /** The message for "secrets" when every finding is an environment file. */
  secretsEnvFile: string;
  showPrompt: string;
  doInClaude: string;
  claudeFailed: string;
  /** The page that a site generator still has to process, and what to ask the AI. */
  generatorText: (page: string) => string;
  generatorGoal: string;
  generatorPrompt: (page: string) => string;
  /** A file the main page loads that the site lacks, and the setting that builds it for a sub-path. */
  assetText: (file: string) => string;
  assetSetting: (setting: SubPathSetting) => string;
  assetGoal: string;
  assetPrompt: (file: string, setting: SubPathSetting | null) => string;
  steps: Record<string, string>;
  /** The steps that are this computer's own work when it publishes by itself. */
  stepsDirect: Record<string, string>;
  problems: Record<string, string>;
  notASite: Record<string, KindTexts>;
  sitePrompt: (detail: string) => string;
}

const uk: Texts = {
  title: "Kelvopost",
  loading: "Хвилинку…",
  themes: { light: "Світла", dark: "Темна", auto: "Авто" },
  themeHint: (current, next) => `Тема: ${current}. Натисни, щоб вибрати «${next}».`,
  copy: "Скопіювати",
  copied: "Скопійовано",
  githubTitle: "Увійди в GitHub",
  githubText: "Твої проєкти лежать у GitHub, тож почнемо з нього. Це один раз.",
  githubButton: "Увійти через GitHub",
  githubWaiting: "Чекаємо на GitHub…",
  githubBrowserHint: "Ми відкрили GitHub у браузері: натисни там «Authorize» і повертайся сюди.",
  githubMoreTitle: "Ще один дозвіл GitHub",
  githubMoreText: "Щоб сайт оновлювався сам після кожного збереження, Kelvopost додає в проєкт один файл для GitHub Actions. Для цього GitHub просить окремий дозвіл. Це один раз.",
  githubSkip: "Пропустити: без автооновлення",
  githubCodeTitle: "Введи цей код на сторінці GitHub",
  githubCodeText: "Ми відкрили GitHub у браузері. Встав код, натисни «Continue», потім «Authorize». Далі все саме.",
  githubPage: "Відкрити сторінку GitHub",
  listTitle: "Що публікуємо?",
  listText: "Твої проєкти з GitHub, від найсвіжіших.",
  signedInAs: (login) => `GitHub: @${login}`,
  current: "Ти зараз працюєш над цим",
  published: "Опубліковано",
  private: "Приватний",
  search: "Пошук проєкту",
  emptyTitle: "У GitHub поки немає проєктів",
  emptyText: "Попроси свій ШІ: «Збережи цей проєкт у новий приватний репозиторій на GitHub», потім онови список.",
  refresh: "Оновити список",
  changed: (when) => `змінено ${when}`,
  publishPublic: "Опублікувати для всіх",
  publishPublicHint: "Сайт відкриється кожному, в кого є посилання.",
  publishPrivate: "З паролем",
  publishPrivateHint: "Перед сайтом буде вікно пароля. Пароль ми придумаємо, а ти надішлеш його тим, кому треба.",
  makePublic: "Зробити для всіх",
  makePrivate: "Поставити пароль",
  openSite: "Відкрити сайт",
  autoOn: "Увімкнути автооновлення",
  autoOnHint: "Сайт оновлюватиметься сам після кожного збереження в GitHub.",
  updateSite: "Оновити сайт",
  updateSiteHint: "Бере свіжу версію з GitHub, збирає на цьому комп’ютері і викладає.",
  workingTitle: "Публікуємо",
  workingText: "Можна займатися іншим: ми напишемо, якщо щось потрібно від тебе.",
  buildHint: "Зазвичай хвилина-дві. Далі GitHub робитиме це сам після кожного збереження.",
  toolsHint: "Перший раз це хвилина-дві.",
  approveHint: "У цьому проєкті зміни в головну гілку йдуть лише через pull request. Ми створили його: відкрий на GitHub і натисни «Merge pull request». Далі все саме.",
  approveButton: "Відкрити pull request",
  stepDone: "готово",
  doneTitle: "Сайт в інтернеті",
  doneText: "Тепер він оновлюється сам: збережи зміни в GitHub, і за хвилину-дві вони на сайті.",
  doneManualText: "Сайт опубліковано з цього комп’ютера, тож сам із GitHub він не оновлюється.",
  open: "Відкрити",
  password: "Пароль",
  passwordHint: "Надішли його разом із посиланням. Після закриття вікна його ніде не буде видно.",
  toList: "До проєктів",
  deleting: "Прибираємо Kelvopost…",
  countdown: (seconds) => `Kelvopost закриється й зникне з цього комп’ютера через ${seconds} с`,
  deletedManual: "Щоб оновити сайт пізніше, завантаж Kelvopost знову з сайту Kelvo.",
  deleteNotInstalled: "Видаляти нічого не треба: закрий вікно й витягни диск Kelvopost.",
  deleteFailed: "Не вдалося видалити Kelvopost. Перетягни його в Кошик самостійно.",
  errorTitle: "Не вийшло",
  details: "Подробиці для ШІ або підтримки",
  tryAgain: "Спробувати ще раз",
  back: "Назад",
  openOnGithub: "Відкрити на GitHub",
  fallbackHint: "Можна опублікувати сайт прямо з цього комп’ютера. Він з’явиться в інтернеті одразу, але сам з GitHub не оновлюватиметься: щоб оновити, відкрий Kelvopost і натисни «Оновити сайт».",
  fallbackButton: "Опублікувати без автооновлення",
  problemUnknown: "Щось пішло не так. Спробуй ще раз.",
  secretsEnvFile: "Знайшли в проєкті файл .env, а в ньому зазвичай паролі й ключі, тому не публікуємо. Попроси ШІ прибрати цей файл із проєкту (хай лишається тільки на комп’ютері) і зберегти в GitHub, тоді спробуй ще раз.",
  showPrompt: "Показати весь запит",
  doInClaude: "Зробити в Claude",
  claudeFailed: "Не вдалося відкрити Claude. Скопіюй запит і встав у Claude самостійно.",
  generatorText: (page) =>
    `Головна сторінка ${page} — це шаблон: генератор сайтів (наприклад, Jekyll) ще має перетворити її на готову сторінку, а відвідувачі побачили б її сирий код. Тому ми не публікуємо.`,
  generatorGoal: "Зробити так, щоб проєкт збирав свої сторінки через npm і вони виходили в інтернет готовими.",
  generatorPrompt: (page) =>
    [
      `Головна сторінка цього проєкту, ${page}, — це шаблон: вона починається з front matter між рядками --- і містить теги на кшталт {% … %} та {{ … }}, які генератор сайтів (наприклад, Jekyll) перетворює на HTML. Kelvopost публікує файли такими, як вони є, тож відвідувачі побачили б сирий шаблон.`,
      "",
      "Зроби так, щоб проєкт збирав готові сторінки через npm і Kelvopost міг збирати його після кожного збереження:",
      "- Спершу подивись, як сайт зроблено зараз (шаблони, вставки, налаштування), і коротко скажи мені, що саме зробиш.",
      "- Додай package.json зі скриптом \"build\", який перетворює шаблони на готові HTML-сторінки в папці dist/ (наприклад, Eleventy читає той самий front matter і теги Liquid).",
      "- Залиш зміст, вигляд і адреси всіх сторінок такими, як зараз.",
      "- Не клади на сайт паролі, ключі, токени чи файл .env.",
      "- Перевір, що npm run build створює dist/index.html і що вона відкривається зі своїми стилями й картинками.",
      "- Збережи зміни в GitHub (закоміть і запуш у головну гілку) і наприкінці коротко опиши, що змінено.",
    ].join('\n'),
  assetText: (file) =>
    `Головна сторінка сайту завантажує ${file}, але такого файлу на сайті немає, тож відвідувачі побачили б порожню сторінку. Тому ми не публікуємо.`,
  assetSetting: ({ name, file }) => `Сайт зібрано для підпапки адреси через налаштування «${name}» у ${file}: його треба прибрати.`,
  assetGoal: "Виправити головну сторінку, щоб вона брала свої скрипти й стилі з самого сайту.",
  assetPrompt: (file, setting) =>
    [
      `Головна сторінка сайту цього проєкту (index.html) завантажує ${file}, але на готовому сайті за цією адресою файлу немає, тож відвідувачі побачили б порожню сторінку. Kelvopost викладає сайт у корінь його власної адреси, а не в підпапку.` +
        (setting ? ` Налаштування ${setting.name} у ${setting.file} змушує збірку розраховувати на підпапку.` : ""),
      "",
      "Будь ласка, виправ це:",
      setting
        ? `- Прибери ${setting.name} з ${setting.file} (або налаштуй так, щоб сайт працював у корені адреси) і більше нічого в збірці не змінюй.`
        : "- Зроби так, щоб кожен скрипт і стиль, який завантажує головна сторінка, був на опублікованому сайті за тією адресою, яку вказує сторінка; найнадійніше — відносні посилання (без / на початку).",
      "- Більше нічого на сайті не змінюй: сторінки, вигляд і можливості лишаються такими, як є.",
      "- Перевір, що головна сторінка завантажує всі скрипти й стилі, коли її відкрити з кореня адреси.",
      "- Збережи зміни в GitHub (закоміть і запуш у головну гілку) і наприкінці коротко опиши, що змінено.",
    ].join('\n'),
  steps: {
    check: "Беремо проєкт з GitHub і перевіряємо",
    connect: "Налаштовуємо автопублікацію з GitHub",
    tools: "Готуємо інструменти для збірки",
    build: "GitHub збирає й викладає сайт",
    upload: "Змінюємо доступ",
  },
  stepsDirect: {
    build: "Збираємо сайт на цьому комп’ютері",
    upload: "Викладаємо сайт в інтернет",
  },
  problems: {
    "github-signed-out": "Вхід у GitHub більше не діє. Увійди ще раз.",
    "github-sign-in-failed": "Вхід у GitHub не завершився. Спробуй ще раз.",
    "github-sign-in-timeout": "Код GitHub застарів. Спробуй ще раз.",
    "github-failed": "GitHub відповів помилкою. Спробуй ще раз.",
    "repo-missing": "Не знайшли цей проєкт на GitHub. Онови список.",
    "empty-repo": "У проєкті на GitHub ще нічого немає. Попроси ШІ зберегти зміни в GitHub.",
    "no-page": "У проєкті ще немає головної сторінки (index.html). Попроси ШІ зробити сайт, а тоді публікуй.",
    "secrets": "Знайшли в проєкті щось схоже на пароль або ключ, тому не публікуємо. Попроси ШІ прибрати це з проєкту (перенести в .env) і зберегти в GitHub, тоді спробуй ще раз.",
    "install-failed": "Не вдалося завантажити потрібні інструменти. Перевір інтернет і спробуй ще раз.",
    "write-failed": "Не вдалося підготувати копію проєкту. Спробуй ще раз.",
    "build-failed": "GitHub не зміг зібрати сайт. Відкрий запуск на GitHub, покажи помилку своєму ШІ і попроси виправити, потім збережи зміни в GitHub: сайт оновиться сам.",
    "build-slow": "GitHub збирає сайт довше, ніж зазвичай. Він з’явиться сам, щойно GitHub закінчить; онови список за кілька хвилин.",
    "actions-off": "GitHub не запустив публікацію. Схоже, в цьому проєкті вимкнені GitHub Actions: відкрий вкладку Actions на GitHub, увімкни їх і спробуй ще раз.",
    "no-repo-access": "У тебе немає права змінювати цей проєкт на GitHub. Опублікувати його може власник.",
    "pr-waiting": "Pull request на GitHub ще не злитий. Злий його, і сайт опублікується сам; або натисни «Спробувати ще раз».",
    "pr-closed": "Pull request із файлом публікації закрили без злиття. Спробуй ще раз, щоб створити новий.",
    "needs-server": "Цьому проєкту потрібен сервер, тож опублікувати його як сайт поки не вийде. Спитай свій ШІ, чи можна зробити його статичним сайтом.",
    "name-taken": "Не вдалося підібрати вільну назву для сайту.",
    "network": "Немає зв’язку з інтернетом. Перевір підключення.",
    "no-http-library": "Kelvopost не зміг завантажити бібліотеку, через яку виходить в інтернет (libcurl). Встанови або віднови її, а тоді запусти Kelvopost знову.",
    "too-many-sites": "У тебе вже 10 сайтів — це поки межа. Напиши нам, якщо треба більше.",
    "too-big": "Сайт завеликий: до 25 МБ на файл і 200 МБ на весь сайт. Попроси ШІ стиснути картинки чи відео.",
    "switched-off": "Цей сайт вимкнено. Напиши нам, якщо це помилка.",
    "cloud-failed": "Сервіс Kelvopost відповів помилкою. Спробуй ще раз за хвилину.",
    "no-site": "Не знайшли цей сайт. Опублікуй його ще раз.",
    "needs-generator": "Головна сторінка проєкту — це шаблон, який генератор сайтів ще має перетворити на сторінку, тому ми не публікуємо. Попроси ШІ додати збірку, яка це робить, тоді спробуй ще раз.",
    "missing-asset": "Головна сторінка сайту завантажує файл, якого на сайті немає, тож відвідувачі побачили б порожню сторінку. Попроси ШІ виправити це, тоді спробуй ще раз.",
  },
  notASite: {
    bot: {
      title: "Це бот, а не сайт",
      text: "ШІ зробить для нього сторінку, а сам бот не зміниться.",
      goal: "Зробити сторінку бота: що він уміє, команди з прикладами й посилання, щоб його відкрити.",
      detail: "Сам бот і далі працюватиме окремо, на сервері, а сайт його не замінює. Зроби сторінку бота: що він уміє, список команд з прикладами, кнопку-посилання, щоб відкрити бота (якщо його ім’я є в проєкті), і як його запустити.",
    },
    server: {
      title: "Цьому проєкту потрібен сервер",
      text: "ШІ зробить версію для браузера або сторінку проєкту, а сервер не зміниться.",
      goal: "Зробити вебверсію, що працює без сервера, якщо це можливо, або сторінку проєкту з описом.",
      detail: "Якщо все, що робить сервер, можна зробити прямо в браузері (наприклад, зберігати дані в localStorage, а розрахунки робити в JavaScript), зроби в site/ таку вебверсію з тими самими можливостями. Якщо без сервера не обійтися (вхід, спільна база даних, секретні ключі), зроби сторінку проєкту: що він робить, приклади чи скріншоти й як його запустити. Серверну частину не чіпай.",
    },
    script: {
      title: "Це програма, а не сайт",
      text: "ШІ зробить для неї сайт поруч, а сама програма не зміниться.",
      goal: "Зробити сайт для інструмента: робочу вебверсію, якщо можна, або сторінку з описом і інструкцією.",
      detail: "Якщо інструмент може працювати в браузері, зроби на сайті його робочу вебверсію: ті самі можливості, поля для введення й результат. Якщо ні (наприклад, йому потрібні файли на комп’ютері чи доступ до системи), зроби сторінку, що пояснює, що він робить, з прикладами й інструкцією, як його встановити й запустити.",
    },
    extension: {
      title: "Це розширення для браузера",
      text: "ШІ зробить для нього сторінку з установкою, а саме розширення не зміниться.",
      goal: "Зробити сторінку розширення з описом, інструкцією з установки й .zip для завантаження.",
      detail: "Саме розширення не змінюй. Зроби сторінку розширення: що воно робить, як його встановити в Chrome крок за кроком, і поклади в site/ готовий .zip з розширенням, щоб його можна було завантажити з сайту.",
    },
    mobile: {
      title: "Це мобільний застосунок",
      text: "ШІ зробить вебверсію або сторінку застосунку, а сам він не зміниться.",
      goal: "Зробити вебверсію застосунку, якщо можна, або сторінку з описом і скріншотами.",
      detail: "Якщо застосунок можна зібрати як вебверсію (наприклад, Expo для вебу), збери її в site/ так, щоб вона відкривалася в браузері, не змінюючи налаштувань застосунку для телефона. Якщо ні, зроби сторінку застосунку: що він уміє, скріншоти й як відкрити його на телефоні.",
    },
    notebook: {
      title: "Це ноутбук з аналізом даних",
      text: "ШІ зробить сторінку з результатами, а ноутбук і дані не зміняться.",
      goal: "Зробити сторінку з результатами ноутбука: висновки, таблиці й графіки.",
      detail: "Зроби сторінку з результатами ноутбука: головні висновки простими словами, таблиці й графіки (картинками або інтерактивні), щоб їх можна було переглянути без Python. Сам ноутбук і дані не змінюй.",
    },
  },
  sitePrompt: (detail) =>
    [
      "Зроби для цього проєкту сайт, щоб його можна було опублікувати через Kelvopost. " + detail,
      "",
      "Важливо:",
      "- Спершу подивись, що є в проєкті і як він працює, і коротко скажи мені, що саме зробиш.",
      "- Нічого з того, що вже є, не видаляй, не перейменовуй і не переписуй: проєкт має працювати так само, як і раніше. Якщо для сайту потрібна логіка з проєкту, скопіюй або перепиши її в папку сайту, а оригінальні файли не чіпай.",
      "- Усі файли сайту клади в нову папку site/ (головна сторінка — site/index.html). Не створюй index.html у корені проєкту і не додавай скрипт build у package.json.",
      "- Сайт має працювати сам у браузері, без сервера: HTML, CSS, JavaScript і файли поруч. Посилання на файли роби відносними.",
      "- Не клади на сайт паролі, ключі, токени чи файл .env.",
      "- Перевір, що site/index.html відкривається і все на ньому працює.",
      "- Збережи зміни в GitHub (закоміть і запуш у головну гілку) і наприкінці коротко опиши, що додано.",
    ].join('\n'),
};

const en: Texts = {
  title: "Kelvopost",
  loading: "One moment…",
  themes: { light: "Light", dark: "Dark", auto: "Auto" },
  themeHint: (current, next) => `Theme: ${current}. Click for ${next}.`,
  copy: "Copy",
  copied: "Copied",
  githubTitle: "Sign in to GitHub",
  githubText: "Your projects live on GitHub, so let’s start there. Just once.",
  githubButton: "Sign in with GitHub",
  githubWaiting: "Waiting for GitHub…",
  githubBrowserHint: "We opened GitHub in your browser: click “Authorize” there, then come back here.",
  githubMoreTitle: "One more GitHub permission",
  githubMoreText: "So the site updates itself after every save, Kelvopost adds one file for GitHub Actions to the project. GitHub asks for a separate permission for that. Just once.",
  githubSkip: "Skip: no automatic updates",
  githubCodeTitle: "Enter this code on the GitHub page",
  githubCodeText: "We opened GitHub in your browser. Paste the code, click “Continue”, then “Authorize”. The rest happens by itself.",
  githubPage: "Open the GitHub page",
  listTitle: "What are we publishing?",
  listText: "Your projects on GitHub, newest first.",
  signedInAs: (login) => `GitHub: @${login}`,
  current: "You’re working on this right now",
  published: "Published",
  private: "Private",
  search: "Find a project",
  emptyTitle: "No projects on GitHub yet",
  emptyText: "Ask your AI: “Save this project to a new private GitHub repository”, then refresh the list.",
  refresh: "Refresh the list",
  changed: (when) => `changed ${when}`,
  publishPublic: "Publish for everyone",
  publishPublicHint: "Anyone with the link can open the site.",
  publishPrivate: "With a password",
  publishPrivateHint: "A password window comes before the site. We make up the password; you send it to whoever needs it.",
  makePublic: "Open to everyone",
  makePrivate: "Add a password",
  openSite: "Open the site",
  autoOn: "Turn on automatic updates",
  autoOnHint: "The site will update itself after every save to GitHub.",
  updateSite: "Update the site",
  updateSiteHint: "Takes the newest version from GitHub, builds it on this computer and puts it online.",
  workingTitle: "Publishing",
  workingText: "You can do something else: we’ll tell you if we need anything.",
  buildHint: "Usually a minute or two. From now on GitHub does this by itself after every save.",
  toolsHint: "A minute or two the first time.",
  approveHint: "In this project, changes reach the main branch only through a pull request. We opened one: open it on GitHub and click “Merge pull request”. The rest happens by itself.",
  approveButton: "Open the pull request",
  stepDone: "done",
  doneTitle: "Your site is online",
  doneText: "From now on it updates itself: save changes to GitHub and they’re on the site in a minute or two.",
  doneManualText: "Published from this computer, so it doesn’t update itself from GitHub.",
  open: "Open",
  password: "Password",
  passwordHint: "Send it with the link. Once the window closes, it isn’t shown anywhere.",
  toList: "Back to projects",
  deleting: "Tidying Kelvopost away…",
  countdown: (seconds) => `Kelvopost closes and leaves this computer in ${seconds} s`,
  deletedManual: "To update the site later, download Kelvopost again from the Kelvo website.",
  deleteNotInstalled: "Nothing to delete: close the window and eject the Kelvopost disk.",
  deleteFailed: "Kelvopost couldn’t be deleted. Drag it to the Trash yourself.",
  errorTitle: "That didn’t work",
  details: "Details for your AI or support",
  tryAgain: "Try again",
  back: "Back",
  openOnGithub: "Open on GitHub",
  fallbackHint: "You can publish the site straight from this computer. It goes online now, but won’t update itself from GitHub: to update it, open Kelvopost and click “Update the site”.",
  fallbackButton: "Publish without updates",
  problemUnknown: "Something went wrong. Please try again.",
  secretsEnvFile: "We found a .env file in the project, and those usually hold passwords and keys, so we didn’t publish it. Ask the AI to take the file out of the repository (keeping it only on the computer) and save to GitHub, then try again.",
  showPrompt: "Show the whole request",
  doInClaude: "Do it in Claude",
  claudeFailed: "Claude didn’t open. Copy the request and paste it into Claude yourself.",
  generatorText: (page) =>
    `The main page ${page} is a template: a site generator such as Jekyll still has to turn it into a finished page, and visitors would see its raw code. So we didn’t publish it.`,
  generatorGoal: "Make the project build its pages with npm, so they go online finished.",
  generatorPrompt: (page) =>
    [
      `This project's main page, ${page}, is a template: it opens with front matter between --- lines and uses tags such as {% … %} and {{ … }} that a site generator (Jekyll, say) turns into HTML. Kelvopost publishes files as they are, so visitors would see the raw template.`,
      "",
      "Make the project build its finished pages with npm, so Kelvopost can build it after every save:",
      "- First look at how the site is made now (its layouts, includes and settings) and tell me briefly what you'll do.",
      "- Add a package.json whose \"build\" script turns the templates into finished HTML pages in dist/ (Eleventy, say, reads the same front matter and Liquid tags).",
      "- Keep every page's content, look and address as they are now.",
      "- Don't put passwords, keys, tokens or the .env file on the site.",
      "- Check that npm run build makes dist/index.html and that it opens with its styles and pictures.",
      "- Save the changes to GitHub (commit and push to the main branch), and at the end describe briefly what you changed.",
    ].join('\n'),
  assetText: (file) =>
    `The site’s main page loads ${file}, but the site has no such file, so visitors would see a blank page. So we didn’t publish it.`,
  assetSetting: ({ name, file }) => `It’s built to live in a sub-folder of its address because of the setting “${name}” in ${file}: that setting has to go.`,
  assetGoal: "Fix the main page so it loads its scripts and styles from the site itself.",
  assetPrompt: (file, setting) =>
    [
      `The main page of this project's site (index.html) loads ${file}, but the finished site has no file at that address, so visitors would see a blank page. Kelvopost puts the site at the root of its own address, not in a sub-folder.` +
        (setting ? ` The setting ${setting.name} in ${setting.file} makes the build expect a sub-folder.` : ""),
      "",
      "Please fix it:",
      setting
        ? `- Remove ${setting.name} from ${setting.file} (or set it so the site works at the root of its address), and change nothing else about the build.`
        : "- Make sure every script and style the main page loads is on the published site at the address the page uses; relative links (without a leading /) are the safest.",
      "- Don't change anything else about the site: its pages, look and features stay as they are.",
      "- Check that the main page loads every script and style when it is opened from the root of an address.",
      "- Save the changes to GitHub (commit and push to the main branch), and at the end describe briefly what you changed.",
    ].join('\n'),
  steps: {
    check: "Getting the project from GitHub and checking it",
    connect: "Setting up publishing from GitHub",
    tools: "Getting the build tools ready",
    build: "GitHub is building the site and putting it online",
    upload: "Changing who can see it",
  },
  stepsDirect: {
    build: "Building the site on this computer",
    upload: "Putting the site online",
  },
  problems: {
    "github-signed-out": "The GitHub sign-in no longer works. Please sign in again.",
    "github-sign-in-failed": "Signing in to GitHub didn’t finish. Please try again.",
    "github-sign-in-timeout": "The GitHub code ran out of time. Please try again.",
    "github-failed": "GitHub answered with an error. Please try again.",
    "repo-missing": "We couldn’t find this project on GitHub. Refresh the list.",
    "empty-repo": "The project on GitHub is still empty. Ask the AI to save its changes to GitHub.",
    "no-page": "The project has no main page yet (index.html). Ask the AI to make the site, then publish.",
    "secrets": "We found what looks like a password or key in the project, so we didn’t publish it. Ask the AI to take it out (move it into .env) and save to GitHub, then try again.",
    "install-failed": "We couldn’t download the tools we need. Check the internet connection and try again.",
    "write-failed": "We couldn’t prepare a copy of the project. Please try again.",
    "build-failed": "GitHub couldn’t build the site. Open the run on GitHub, show the error to your AI and ask it to fix it, then save the changes to GitHub: the site updates by itself.",
    "build-slow": "GitHub is taking longer than usual to build the site. It shows up by itself once GitHub is done; refresh the list in a few minutes.",
    "actions-off": "GitHub didn’t start publishing. GitHub Actions seem to be off in this project: open its Actions tab on GitHub, turn them on and try again.",
    "no-repo-access": "You can’t change this project on GitHub. Its owner can publish it.",
    "pr-waiting": "The pull request on GitHub isn’t merged yet. Merge it and the site publishes by itself, or click “Try again”.",
    "pr-closed": "The pull request with the publishing file was closed without merging. Try again to open a new one.",
    "needs-server": "This project needs a server, so it can’t be published as a site yet. Ask your AI whether it can be made a static site.",
    "name-taken": "We couldn’t find a free name for the site.",
    "network": "No internet connection. Check it and try again.",
    "no-http-library": "Kelvopost couldn’t load the library it reaches the internet with (libcurl). Install or repair it, then start Kelvopost again.",
    "too-many-sites": "You already have 10 sites, the limit for now. Write to us if you need more.",
    "too-big": "The site is too big: up to 25 MB a file and 200 MB in all. Ask your AI to make the images or videos smaller.",
    "switched-off": "This site is switched off. Write to us if that’s a mistake.",
    "cloud-failed": "The Kelvopost service answered with an error. Try again in a minute.",
    "no-site": "We couldn’t find this site. Publish it again.",
    "needs-generator": "The project’s main page is a template that a site generator still has to turn into a page, so we didn’t publish it. Ask your AI to add a build that does it, then try again.",
    "missing-asset": "The site’s main page loads a file the site doesn’t have, so visitors would see a blank page. Ask your AI to fix it, then try again.",
  },
  notASite: {
    bot: {
      title: "This is a bot, not a site",
      text: "The AI makes a page for it; the bot itself stays as it is.",
      goal: "Make a page for the bot: what it does, its commands with examples, and a link to open it.",
      detail: "The bot itself keeps running separately, on a server; the site doesn't replace it. Make a page for the bot: what it does, its commands with examples, a button that opens the bot (if its name is in the project), and how to run it.",
    },
    server: {
      title: "This project needs a server",
      text: "The AI makes a browser version or a page about it; the server stays as it is.",
      goal: "Make a web version that works without a server, if possible, or a page about the project.",
      detail: "If everything the server does can be done right in the browser (keeping data in localStorage and doing the calculations in JavaScript, say), make that web version in site/, with the same features. If a server can't be avoided (sign-in, a shared database, secret keys), make a page about the project: what it does, examples or screenshots, and how to run it. Leave the server part alone.",
    },
    script: {
      title: "This is a program, not a site",
      text: "The AI makes a site beside it; the program itself stays as it is.",
      goal: "Make a site for the tool: a working web version if possible, or a page about it with instructions.",
      detail: "If the tool can work in the browser, make a working web version of it on the site: the same features, fields to fill in and the result. If it can't (it needs files on the computer or access to the system, say), make a page that explains what it does, with examples and instructions on how to install and run it.",
    },
    extension: {
      title: "This is a browser extension",
      text: "The AI makes a page with install steps; the extension stays as it is.",
      goal: "Make a page for the extension, with install instructions and a .zip to download.",
      detail: "Don't change the extension itself. Make a page for it: what it does, how to install it in Chrome step by step, and put a ready .zip of the extension in site/ so it can be downloaded from the site.",
    },
    mobile: {
      title: "This is a mobile app",
      text: "The AI makes a web version or a page about it; the app stays as it is.",
      goal: "Make a web version of the app if possible, or a page about it with screenshots.",
      detail: "If the app can be built as a web version (Expo for web, say), build it into site/ so it opens in the browser, without changing the app's settings for phones. If not, make a page about the app: what it does, screenshots and how to open it on a phone.",
    },
    notebook: {
      title: "This is a data notebook",
      text: "The AI makes a page with the results; the notebook and data stay as they are.",
      goal: "Make a page with the notebook’s results: conclusions, tables and charts.",
      detail: "Make a page with the notebook's results: the main conclusions in plain words, tables and charts (as pictures or interactive) so they can be seen without Python. Don't change the notebook or the data.",
    },
  },
  sitePrompt: (detail) =>
    [
      "Make a website for this project so it can be published with Kelvopost. " + detail,
      "",
      "Important:",
      "- First look at what's in the project and how it works, and tell me briefly what you'll do.",
      "- Don't delete, rename or rewrite anything that's already there: the project must keep working exactly as before. If the site needs logic from the project, copy or rewrite it into the site's folder and leave the original files alone.",
      "- Put all of the site's files in a new site/ folder (the main page is site/index.html). Don't create an index.html at the project's root, and don't add a build script to package.json.",
      "- The site must work on its own in the browser, with no server: HTML, CSS, JavaScript and files next to them. Use relative links to files.",
      "- Don't put passwords, keys, tokens or the .env file on the site.",
      "- Check that site/index.html opens and everything on it works.",
      "- Save the changes to GitHub (commit and push to the main branch), and at the end describe briefly what you added.",
    ].join('\n'),
};

export const texts: Record<Lang, Texts> = { uk, en };
