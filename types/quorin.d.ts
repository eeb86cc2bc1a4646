// The script's API of the Quorin host: the global `Host` and every native
// module with its constants, operations and events (docs/script-api.md says
// what each does, and its error records). The standard globals the host
// defines (console, timers, queueMicrotask, performance,
// requestAnimationFrame, fetch, XMLHttpRequest, WebSocket, URL, TextEncoder,
// atob, ...) are those of TypeScript's "dom" library, which a project
// includes beside "es2020"; this file declares only what that library lacks.
//
// Checked against the sample app by scripts/check_types.sh (tsc).

declare namespace Quorin {
  /** A JSON value, as the host passes it. */
  type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

  /** What Host.addListener returns. */
  interface Subscription {
    remove(): void;
  }

  // ---- the key-value stores ------------------------------------------------

  /** An error record of the key-value stores. */
  interface StoreError {
    message: string;
    /** The key at fault, when one is. */
    key?: Json;
    /** For a system error: `E` + the domain upper-cased + the number. */
    code?: string;
    domain?: string;
    userInfo?: { [key: string]: Json } | null;
    /** The native stack, under the member name libraries read. */
    nativeStackIOS?: string[];
  }
  /** [key, value]; the value is null for a key that is not stored. */
  type StoredPair = [string, string | null];
  /** [key, value]. */
  type StoreEntry = [string, string];

  /** KeyValueStore (the primary store) and LegacyKeyValueStore. Callback-style. */
  interface KeyValueStore {
    getMany(keys: string[], callback: (errors: StoreError[] | null, pairs: StoredPair[] | null) => void): void;
    setMany(entries: StoreEntry[], callback: (errors: StoreError[] | null) => void): void;
    /** Merges each value (the text of a JSON object) into the stored object. */
    mergeMany(entries: StoreEntry[], callback: (errors: StoreError[] | null) => void): void;
    removeMany(keys: string[], callback: (errors: StoreError[] | null) => void): void;
    clearAll(callback: (error: StoreError | null) => void): void;
    listKeys(callback: (error: StoreError | null, keys: string[] | null) => void): void;
  }

  // ---- the modules of the host ----------------------------------------------

  /** A rejection: an Error with the reject record's code. */
  interface HostError extends Error {
    code?: string;
  }

  interface DeviceFacts {
    readonly deviceIdentifier: string;
    resyncDeviceIdentifier(): Promise<string>;
  }

  type FetchResult = 'newData' | 'noData' | 'failed';

  /** A remote notification's payload as the script receives it. */
  interface RemoteNotification {
    /** Pass it to finishRemoteNotification. */
    notificationId: string;
    aps?: { [key: string]: Json };
    [member: string]: Json | undefined;
  }

  /** A local notification the user responded to. */
  interface LocalNotification {
    identifier: string;
    date?: string | null;
    title: string | null;
    subtitle: string | null;
    body: string | null;
    badge: number | null;
    sound: string | null;
    category: string | null;
    'thread-id': string | null;
    userInfo: { [key: string]: Json };
    actionIdentifier: string;
    /** Only for a text-input action. */
    userText?: string;
  }

  interface PushNotifications {
    /** The launch's remote notification payload or local notification, or null. */
    getInitialNotification(): Promise<{ [key: string]: Json } | null>;
    finishRemoteNotification(notificationId: string, result: FetchResult): Promise<null>;
  }

  interface Linking {
    getInitialURL(): Promise<string | null>;
  }

  interface Settings {
    /** The standard user defaults' entries, deviceUID included. */
    readonly values: { [key: string]: Json };
    /** Merges each member into the preferences file (null removes the key). */
    set(values: { [key: string]: Json }): Promise<void>;
    watch(keys: string[]): Promise<void>;
    unwatch(): Promise<void>;
  }

  interface Locale {
    readonly identifier: string;
    readonly languages: string[];
    readonly timeZone: string;
    readonly uses24HourClock: boolean;
    readonly usesMetricSystem: boolean;
    readonly decimalSeparator: string;
    readonly groupingSeparator: string;
  }

  type LifecycleState = 'active' | 'background';
  interface Lifecycle {
    readonly state: LifecycleState;
    currentState(): Promise<LifecycleState>;
  }

  type Scheme = 'light' | 'dark';
  interface ColorScheme {
    readonly scheme: Scheme;
    current(): Promise<Scheme>;
  }

  // ---- the screens: UIManager -----------------------------------------------

  /** A view's number: an integer from 1 to 2^31 - 1. */
  type Tag = number;

  type ViewClass =
    | 'View' | 'Text' | 'RawText' | 'Image' | 'ScrollView' | 'TextInput' | 'Switch' | 'ActivityIndicator'
    | 'LinearGradient' | 'BlurView' | 'MaskedView' | 'SvgView' | 'WebView' | 'ScreenStack' | 'Screen';

  /** A number of points, or a percentage ("50%"). */
  type Dimension = number | `${number}%` | 'auto';
  /** A CSS colour text: #rgb, #rrggbb, #rrggbbaa, rgb(), rgba(), hsl(), hsla(), a named colour, transparent. */
  type Color = string;
  /** An angle: "45deg" or "0.5rad". */
  type Angle = `${number}deg` | `${number}rad`;
  type FlexAlign = 'flex-start' | 'flex-end' | 'center' | 'space-between' | 'space-around' | 'space-evenly';
  type ItemAlign = 'auto' | 'flex-start' | 'flex-end' | 'center' | 'stretch' | 'baseline';
  type TransformMember =
    | { translateX: number } | { translateY: number } | { scale: number } | { scaleX: number } | { scaleY: number }
    | { rotate: Angle } | { skewX: Angle } | { skewY: Angle };

  interface LayoutStyle {
    width?: Dimension; height?: Dimension;
    minWidth?: Dimension; maxWidth?: Dimension; minHeight?: Dimension; maxHeight?: Dimension;
    flex?: number; flexGrow?: number; flexShrink?: number; flexBasis?: Dimension;
    flexDirection?: 'row' | 'row-reverse' | 'column' | 'column-reverse';
    flexWrap?: 'nowrap' | 'wrap' | 'wrap-reverse';
    justifyContent?: FlexAlign;
    alignItems?: ItemAlign; alignSelf?: ItemAlign;
    alignContent?: FlexAlign | 'stretch';
    position?: 'relative' | 'absolute';
    top?: Dimension; right?: Dimension; bottom?: Dimension; left?: Dimension;
    margin?: Dimension; marginTop?: Dimension; marginRight?: Dimension; marginBottom?: Dimension; marginLeft?: Dimension;
    marginHorizontal?: Dimension; marginVertical?: Dimension;
    padding?: Dimension; paddingTop?: Dimension; paddingRight?: Dimension; paddingBottom?: Dimension;
    paddingLeft?: Dimension; paddingHorizontal?: Dimension; paddingVertical?: Dimension;
    borderWidth?: number; borderTopWidth?: number; borderRightWidth?: number; borderBottomWidth?: number;
    borderLeftWidth?: number;
    gap?: number; rowGap?: number; columnGap?: number;
    aspectRatio?: number;
    display?: 'flex' | 'none';
    overflow?: 'visible' | 'hidden' | 'scroll';
    zIndex?: number;
  }

  interface LookStyle {
    backgroundColor?: Color;
    opacity?: number;
    borderColor?: Color; borderTopColor?: Color; borderRightColor?: Color; borderBottomColor?: Color;
    borderLeftColor?: Color;
    borderRadius?: number; borderTopLeftRadius?: number; borderTopRightRadius?: number;
    borderBottomLeftRadius?: number; borderBottomRightRadius?: number;
    borderStyle?: 'solid' | 'dashed' | 'dotted';
    shadowColor?: Color;
    shadowOffset?: { width: number; height: number };
    shadowOpacity?: number;
    shadowRadius?: number;
    transform?: TransformMember[];
    backfaceVisibility?: 'visible' | 'hidden';
  }

  /** On Text (inherited by nested Text) and on TextInput. */
  interface TextStyle {
    color?: Color;
    fontFamily?: string;
    fontSize?: number;
    fontWeight?: 'normal' | 'bold' | '100' | '200' | '300' | '400' | '500' | '600' | '700' | '800' | '900';
    fontStyle?: 'normal' | 'italic';
    lineHeight?: number;
    letterSpacing?: number;
    textAlign?: 'auto' | 'left' | 'right' | 'center' | 'justify';
    textDecorationLine?: 'none' | 'underline' | 'line-through' | 'underline line-through';
    textTransform?: 'none' | 'uppercase' | 'lowercase' | 'capitalize';
  }

  type Gesture = 'pan' | 'pinch' | 'rotation' | 'swipe' | 'longPress' | 'doubleTap';
  type AccessibilityRole =
    | 'none' | 'button' | 'link' | 'header' | 'text' | 'image' | 'checkbox' | 'switch' | 'search' | 'adjustable';

  /** The props every class takes. Props a class does not know are ignored. */
  interface CommonProps extends LayoutStyle, LookStyle {
    testID?: string;
    pointerEvents?: 'auto' | 'none' | 'box-none' | 'box-only';
    accessible?: boolean;
    accessibilityLabel?: string;
    accessibilityRole?: AccessibilityRole;
    accessibilityState?: { disabled?: boolean; selected?: boolean; checked?: boolean };
    gestures?: Gesture[];
    /** The event switches: `on` + an event's name (onPress, onLayout, onChangeText): true, or a handler (counts as true). */
    [eventSwitch: `on${string}`]: unknown;
  }

  interface TextProps extends CommonProps, TextStyle {
    numberOfLines?: number;
    selectable?: boolean;
  }
  interface RawTextProps extends CommonProps {
    text?: string;
  }
  interface ImageProps extends CommonProps {
    source?: { uri: string };
    resizeMode?: 'cover' | 'contain' | 'stretch' | 'center' | 'repeat';
    tintColor?: Color;
  }
  interface ScrollViewProps extends CommonProps {
    horizontal?: boolean;
    scrollEnabled?: boolean;
    showsScrollIndicator?: boolean;
  }
  interface TextInputProps extends CommonProps, TextStyle {
    value?: string;
    placeholder?: string;
    placeholderTextColor?: Color;
    multiline?: boolean;
    secureTextEntry?: boolean;
    editable?: boolean;
    maxLength?: number;
    autoFocus?: boolean;
  }
  interface SwitchProps extends CommonProps {
    value?: boolean;
    disabled?: boolean;
  }
  interface ActivityIndicatorProps extends CommonProps {
    animating?: boolean;
    color?: Color;
    size?: 'small' | 'large';
  }
  interface LinearGradientProps extends CommonProps {
    colors?: Color[];
    locations?: number[];
    start?: { x: number; y: number };
    end?: { x: number; y: number };
  }
  interface BlurViewProps extends CommonProps {
    blurRadius?: number;
  }
  interface SvgViewProps extends CommonProps {
    xml?: string;
  }
  interface WebViewProps extends CommonProps {
    source?: { uri: string } | { html: string };
  }

  /** Any class's props, with a null to return a prop to its default. */
  type Props = { [name: string]: unknown };

  /** Each view class's props. */
  interface ClassProps {
    View: CommonProps;
    Text: TextProps;
    RawText: RawTextProps;
    Image: ImageProps;
    ScrollView: ScrollViewProps;
    TextInput: TextInputProps;
    Switch: SwitchProps;
    ActivityIndicator: ActivityIndicatorProps;
    LinearGradient: LinearGradientProps;
    BlurView: BlurViewProps;
    MaskedView: CommonProps;
    SvgView: SvgViewProps;
    WebView: WebViewProps;
    ScreenStack: CommonProps;
    Screen: CommonProps;
  }

  /**
   * A create with its class's props: a prop the class knows takes its type;
   * other props are ignored by the host, so any is accepted.
   */
  type CreateOperation = { [C in ViewClass]: ['create', Tag, C, ClassProps[C] & Props] }[ViewClass];

  type Operation =
    | CreateOperation
    | ['update', Tag, Props]
    | ['insert', Tag, Tag, Tag | null]
    | ['remove', Tag, Tag]
    | ['delete', Tag];

  interface Measurement {
    x: number;
    y: number;
    width: number;
    height: number;
    pageX: number;
    pageY: number;
  }

  type Easing = 'linear' | 'ease' | 'ease-in' | 'ease-out' | 'ease-in-out';
  type AnimatedProperty =
    | 'opacity' | 'backgroundColor' | 'translateX' | 'translateY' | 'scale' | 'scaleX' | 'scaleY' | 'rotate'
    | 'skewX' | 'skewY';
  type Animation =
    | { property: AnimatedProperty; to: number | string; duration: number; easing?: Easing }
    | { property: AnimatedProperty; to: number | string; spring: { stiffness: number; damping: number; mass: number } };

  type ViewCommand = 'focus' | 'blur' | 'scrollTo' | 'clear' | 'postMessage' | 'goBack' | 'reload';

  interface UIManager {
    /** The view classes the host knows. */
    readonly viewClasses: ViewClass[];
    /** The root view's size in points, the display's scale, the desktop's text scale. */
    readonly screen: { width: number; height: number; scale: number; fontScale: number };
    /** Applies the operations as one change; a bad one rejects and nothing is applied. */
    commit(operations: Operation[]): Promise<undefined>;
    measure(tag: Tag): Promise<Measurement>;
    /** focus, blur, clear (TextInput); scrollTo {x, y, animated} (ScrollView); postMessage, goBack, reload (WebView). */
    command(tag: Tag, name: ViewCommand, args?: unknown[]): Promise<unknown>;
    animate(tag: Tag, animation: Animation): Promise<{ finished: boolean }>;
  }

  /** What every view event has: the view it is for. */
  interface ViewEventBase {
    target: Tag;
  }
  interface GestureEvent extends ViewEventBase {
    type: 'gesture';
    kind: Gesture;
    state: 'began' | 'changed' | 'ended' | 'cancelled';
    x: number;
    y: number;
    translationX: number;
    translationY: number;
    velocityX: number;
    velocityY: number;
    scale: number;
    rotation: number;
  }
  /** A view's event (asked for with its `on…` prop): its target, its type and the type's own members. */
  type ViewEvent =
    | (ViewEventBase & { type: 'press' | 'pressIn' | 'pressOut' | 'longPress' | 'focus' | 'blur' | 'dismissed' })
    | (ViewEventBase & { type: 'layout'; x: number; y: number; width: number; height: number })
    | (ViewEventBase & { type: 'load'; width: number; height: number })
    | (ViewEventBase & { type: 'error' | 'loadError'; message: string })
    | (ViewEventBase & {
        type: 'scroll';
        contentOffset: { x: number; y: number };
        contentSize: { width: number; height: number };
        layoutMeasurement: { width: number; height: number };
      })
    | (ViewEventBase & { type: 'changeText' | 'submitEditing'; text: string })
    | (ViewEventBase & { type: 'valueChange'; value: boolean })
    | (ViewEventBase & { type: 'loadStart' | 'loadEnd'; url: string })
    | (ViewEventBase & { type: 'message'; data: string })
    | GestureEvent;

  // ---- the modules beside UIManager ----------------------------------------

  interface SafeArea {
    readonly insets: { top: number; right: number; bottom: number; left: number };
  }
  interface AlertButton {
    text: string;
    style?: 'default' | 'cancel' | 'destructive';
  }
  interface Alert {
    /** The chosen button's index. */
    alert(title: string, message?: string, buttons?: AlertButton[]): Promise<number>;
    /** The chosen option's index, or -1 when dismissed. */
    actionSheet(title: string, options: string[]): Promise<number>;
  }
  interface Clipboard {
    getString(): Promise<string>;
    setString(text: string): Promise<void>;
    hasString(): Promise<boolean>;
  }
  interface ImagePicker {
    pickImage(options?: { crop?: boolean }): Promise<{ uri: string; width: number; height: number } | null>;
  }
  interface ColorPicker {
    pickColor(initial?: Color): Promise<string | null>;
  }
  interface ImageLoader {
    getSize(uri: string): Promise<{ width: number; height: number }>;
    prefetch(uri: string): Promise<boolean>;
  }
  interface Haptics {
    impact(style: 'light' | 'medium' | 'heavy'): Promise<void>;
  }
  interface Vibration {
    vibrate(ms: number): Promise<void>;
  }
  interface StatusBar {
    setStyle(style: 'default' | 'light-content' | 'dark-content'): Promise<void>;
    setHidden(hidden: boolean): Promise<void>;
  }
  interface Keyboard {
    dismiss(): Promise<void>;
  }
  interface KeyEvent {
    key: string;
    code: string;
    modifiers: unknown;
  }
  interface AccessibilityInfo {
    readonly screenReaderEnabled: boolean;
    readonly reduceMotionEnabled: boolean;
    announce(text: string): Promise<void>;
  }
  interface AccountSignIn {
    isAvailable(): Promise<boolean>;
    /** Rejects with an Error whose code is "unavailable" on a desktop. */
    signIn(): Promise<never>;
  }
  interface StoreReview {
    requestReview(): Promise<boolean>;
  }
  interface TrackingPermission {
    status(): Promise<'unavailable'>;
    request(): Promise<'unavailable'>;
  }
  interface Analytics {
    logEvent(name: string, params?: { [key: string]: Json }): Promise<void>;
  }
  interface Social {
    /** SocialAppID exactly as Info.json has it, or null. */
    readonly appID: string | null;
    logEvent(name: string, params?: { [key: string]: Json }): Promise<void>;
  }

  /** Host.modules. */
  interface Modules {
    KeyValueStore: KeyValueStore;
    LegacyKeyValueStore: KeyValueStore;
    DeviceFacts: DeviceFacts;
    PushNotifications: PushNotifications;
    Linking: Linking;
    Settings: Settings;
    Locale: Locale;
    Lifecycle: Lifecycle;
    ColorScheme: ColorScheme;
    UIManager: UIManager;
    SafeArea: SafeArea;
    Alert: Alert;
    Clipboard: Clipboard;
    ImagePicker: ImagePicker;
    ColorPicker: ColorPicker;
    ImageLoader: ImageLoader;
    Haptics: Haptics;
    Vibration: Vibration;
    StatusBar: StatusBar;
    Keyboard: Keyboard;
    AccessibilityInfo: AccessibilityInfo;
    AccountSignIn: AccountSignIn;
    StoreReview: StoreReview;
    TrackingPermission: TrackingPermission;
    Analytics: Analytics;
    Social: Social;
  }

  /** Each module's events and their payloads, for Host.addListener. */
  interface Events {
    PushNotifications: {
      remoteNotificationsRegistered: { deviceToken: string };
      remoteNotificationRegistrationError: { message: string; code: number; details: { [key: string]: Json } };
      remoteNotificationReceived: RemoteNotification;
      localNotificationReceived: LocalNotification;
    };
    Linking: { url: { url: string } };
    Settings: { changed: { key: string; value: Json } };
    Lifecycle: { stateChanged: { state: LifecycleState } };
    ColorScheme: { changed: { scheme: Scheme } };
    UIManager: {
      viewEvent: ViewEvent;
      windowChanged: { width: number; height: number; scale: number };
    };
    Keyboard: { keyDown: KeyEvent; keyUp: KeyEvent };
    /** The payloads of these two are not fixed by the contract. */
    AccessibilityInfo: {
      screenReaderChanged: { [member: string]: Json };
      reduceMotionChanged: { [member: string]: Json };
    };
  }

  interface HostObject {
    readonly modules: Modules;
    /** A module publishes events only while the script listens to it. */
    addListener<M extends keyof Events, E extends keyof Events[M]>(
      moduleName: M,
      eventName: E,
      listener: (payload: Events[M][E]) => void,
    ): Subscription;
    /** The root view calls `run({}, rootTag)` for "Quorin" once the bundle has run. */
    registerComponent(name: string, run: (initialProperties: { [key: string]: Json }, rootTag: Tag) => void): void;
  }
}

declare const Host: Quorin.HostObject;
